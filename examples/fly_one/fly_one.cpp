// Flies one flight and prints its orbit:
//   fly_one PROFILE [TURN_TIME MAXA]
// Exit code 0 for an orbit, 1 for a flight that stopped or reached no
// orbit, 2 for arguments that give no flight.
#include <cstdio>
#include <exception>
#include <stdexcept>

#include <ascent/ascent.h>

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: fly_one PROFILE [TURN_TIME MAXA]\n");
        return 2;
    }
    ascent::FlightResult f;
    try {
        f = ascent::fly(argc == 4 ? argv[2] : "6", argc == 4 ? argv[3] : "20", ascent::Profile::file(argv[1]));
    } catch (const std::invalid_argument& e) {
        // A turn time or an angle with no number in it.
        std::fprintf(stderr, "fly_one: %s\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fly_one: %s\n", e.what());
        return 1;
    }
    switch (f.outcome) {
    case ascent::Outcome::completed: {
        const ascent::Summary& s = *f.summary;
        std::printf("perigee %s km, apogee %s km, spacecraft %s kg, next maxa %s deg\n", s.perigee_km.text.c_str(),
                    s.apogee_km.text.c_str(), s.sc_m_kg.text.c_str(), s.recommended_maxa_deg.text.c_str());
        return 0;
    }
    case ascent::Outcome::stopped:
        std::printf("stopped: run-time error %d", f.stop->code);
        if (f.stop->has_last_line)
            std::printf(" at %s s, altitude %s m", f.stop->time_text.c_str(), f.stop->altitude_text.c_str());
        std::printf("\n");
        return 1;
    case ascent::Outcome::no_orbit:
        std::printf("no orbit: %zu steps without orbit speed, the last at %s s, altitude %s m\n", f.no_orbit->steps,
                    f.no_orbit->time_text.c_str(), f.no_orbit->altitude_text.c_str());
        return 1;
    case ascent::Outcome::refused:
        std::fprintf(stderr, "fly_one: no flight: the turn time %g s is under 1 s\n", f.turn_time_s);
        return 2;
    case ascent::Outcome::ended:
        std::fprintf(stderr, "fly_one: no flight: a negative turn time (%g s) ends the session\n", f.turn_time_s);
        return 2;
    }
    return 1;
}
