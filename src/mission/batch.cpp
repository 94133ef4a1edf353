// A batch of flights on threads of its own, kept as rows in the plans'
// order.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "ascent/ascent.h"

namespace ascent {

void keep_row(FlightRow& row, const FlightResult& r) {
    row.outcome = r.outcome;
    row.turn_time_s = r.turn_time_s;
    row.maxa_deg = r.maxa_deg;
    row.has_maxa = r.has_maxa;
    row.stop_code = r.stop ? r.stop->code : 0;
    // A flight the bound ended gives its last line where a stop gives its.
    const NoOrbit* bound = r.no_orbit ? &*r.no_orbit : nullptr;
    row.has_last_line = (r.stop && r.stop->has_last_line) || bound;
    row.has_maxima = !r.telemetry.empty();
    row.completed = r.summary.has_value();
    const std::vector<PrintedMaximum> maxima = printed_maxima(r.telemetry);
    const std::vector<SummaryField>& summary = summary_fields();
    size_t length = 0;
    for (const PrintedMaximum& p : maxima) length += p.text.size();
    if (row.completed)
        for (const SummaryField& f : summary) length += ((*r.summary).*f.member).text.size();
    const std::string* line_texts[2] = {nullptr, nullptr};
    if (bound) {
        line_texts[0] = &bound->time_text;
        line_texts[1] = &bound->altitude_text;
    } else if (row.has_last_line) {
        line_texts[0] = &r.stop->time_text;
        line_texts[1] = &r.stop->altitude_text;
    }
    if (row.has_last_line) length += line_texts[0]->size() + line_texts[1]->size();
    row.texts.clear();
    row.texts.reserve(length);
    size_t k = 0;
    const auto add = [&](std::string_view text) {
        row.texts += text;
        row.ends[k++] = (uint16_t)row.texts.size();
    };
    for (const SummaryField& f : summary) {
        row.values[k] = row.completed ? ((*r.summary).*f.member).value : 0;
        add(row.completed ? std::string_view(((*r.summary).*f.member).text) : std::string_view());
    }
    row.last_time_s = bound ? bound->time_s : row.has_last_line ? r.stop->time_s : 0;
    row.last_altitude_m = bound ? bound->altitude_m : row.has_last_line ? r.stop->altitude_m : 0;
    add(row.has_last_line ? std::string_view(*line_texts[0]) : std::string_view());
    add(row.has_last_line ? std::string_view(*line_texts[1]) : std::string_view());
    for (size_t j = 0; j < printed_maximum_count; ++j)
        add(j < maxima.size() ? std::string_view(maxima[j].text) : std::string_view());
    row.orbit = r.orbit;
}

std::vector<FlightRow> fly_many(const std::vector<Plan>& plans, const BatchOptions& options) {
    // Flights that keep only what a row needs: the report and the files go
    // nowhere (still as a report file would have them, so that the summary
    // holds the extremes a report file's does), the telemetry lines as
    // numbers for the printed maxima. One copy of each profile and vehicle.
    std::vector<SessionOptions> sessions;
    std::vector<size_t> session_of;
    session_of.reserve(plans.size());
    std::map<std::pair<const Profile*, const Vehicle*>, size_t> seen;
    for (const Plan& plan : plans) {
        auto [at, fresh] = seen.try_emplace({plan.profile, plan.vehicle}, sessions.size());
        if (fresh) {
            SessionOptions o;
            if (plan.profile) o.profile = *plan.profile;
            o.report = ReportTo::none;
            o.files = FilesTo::none;
            o.telemetry = true;
            if (plan.vehicle) o.vehicle = *plan.vehicle;
            check_vehicle(o.vehicle);
            sessions.push_back(std::move(o));
        }
        session_of.push_back(at->second);
    }
    std::vector<FlightRow> rows(plans.size());
    const size_t workers = std::max<size_t>(1, std::min<size_t>((size_t)std::max(options.threads, 1), plans.size()));
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::condition_variable ended;
    size_t running = 0;
    std::exception_ptr failure;
    const auto work = [&] {
        // One result per thread, its buffers reused from flight to flight.
        FlightResult r;
        try {
            for (size_t i; !stop && (i = next.fetch_add(1)) < plans.size();) {
                fly(plans[i].turn_time, plans[i].maxa, sessions[session_of[i]], r);
                keep_row(rows[i], r);
            }
        } catch (...) {
            std::lock_guard<std::mutex> held(lock);
            if (!failure) failure = std::current_exception();
            stop = true;
        }
        std::lock_guard<std::mutex> held(lock);
        --running;
        ended.notify_all();
    };
    bool stopped = false;
    std::exception_ptr asked;
    std::vector<std::thread> pool;
    // A thread the system will not start leaves the batch to the others,
    // or to this thread: the rows are the same.
    try {
        for (size_t k = 0; k < workers; ++k) {
            {
                std::lock_guard<std::mutex> held(lock);
                ++running;
            }
            try {
                pool.emplace_back(work);
            } catch (...) {
                std::lock_guard<std::mutex> held(lock);
                --running;
                throw;
            }
        }
    } catch (const std::system_error&) {
    }
    if (pool.empty()) {
        running = 1;
        work();
    }
    std::unique_lock<std::mutex> held(lock);
    while (!ended.wait_for(held, std::chrono::milliseconds(options.poll_ms), [&] { return running == 0; })) {
        held.unlock();
        // A stop that throws stops the batch too, and goes on to the
        // caller once every thread has ended.
        try {
            if (!stopped && options.stop && options.stop()) {
                stopped = true;
                stop = true;
            }
        } catch (...) {
            stopped = stop = true;
            if (!asked) asked = std::current_exception();
        }
        held.lock();
    }
    held.unlock();
    for (std::thread& t : pool) t.join();
    if (failure) std::rethrow_exception(failure);
    if (asked) std::rethrow_exception(asked);
    // Every plan before the first left unflown was flown whole.
    if (stopped) rows.resize(std::min(next.load(), plans.size()));
    return rows;
}

} // namespace ascent
