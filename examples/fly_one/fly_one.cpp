// Flies one flight and prints its orbit:
//   fly_one PROFILE [TURN_TIME MAXA]
#include <cstdio>

#include <ascent/ascent.h>

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: fly_one PROFILE [TURN_TIME MAXA]\n");
        return 2;
    }
    const ascent::FlightResult f =
        ascent::fly(argc == 4 ? argv[2] : "6", argc == 4 ? argv[3] : "20", ascent::Profile::file(argv[1]));
    if (f.stop) {
        std::printf("stopped: run-time error %d", f.stop->code);
        if (f.stop->has_last_line)
            std::printf(" at %s s, altitude %s m", f.stop->time_text.c_str(), f.stop->altitude_text.c_str());
        std::printf("\n");
        return 1;
    }
    const ascent::Summary& s = *f.summary;
    std::printf("perigee %s km, apogee %s km, spacecraft %s kg, next maxa %s deg\n", s.perigee_km.text.c_str(),
                s.apogee_km.text.c_str(), s.sc_m_kg.text.c_str(), s.recommended_maxa_deg.text.c_str());
    return 0;
}
