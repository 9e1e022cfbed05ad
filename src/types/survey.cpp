// Survey record helpers: the processing-step clock and the representation text.
#include "types/survey.hpp"

#include <cerrno>
#include <ctime>

#include "core/failure.hpp"
#include "core/messages.hpp"

namespace orvek {

ProcessingStep make_processing_step(std::string name, std::string parameters) {
    timespec now{};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
        // errno is read right after the failed call, before anything else can change it; the error
        // surfaces as InternalFault, not Failure.
        throw InternalFault(fill(message::kClockUnreadable, os_error_message(errno)));
    }
    double timestamp = 0.0;  // a clock set before 1970 records 0.0
    if (now.tv_sec >= 0) {
        // Seconds and nanoseconds are joined into one value: tv_sec 10 with tv_nsec 500000000
        // gives 10.5.
        timestamp = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1000000000.0;
    }
    return ProcessingStep{std::move(name), std::move(parameters), timestamp, kHistorySoftwareVersion};
}

std::string survey_repr(const Survey& survey) {
    std::string text;
    // The reserve covers the fixed labels plus the format name; longer numbers only make the
    // string grow past it.
    text.reserve(64 + survey.format.size());
    text += "PySurvey(format=";
    text += survey.format;
    text += ", traces=";
    text += std::to_string(survey.num_traces);
    text += ", samples=";
    text += std::to_string(survey.samples_per_trace);
    text += ", bits=";
    // The cast widens the uint8_t to pick the unsigned overload of to_string, so 16 is written as
    // "16".
    text += std::to_string(static_cast<unsigned>(survey.bits_per_sample));
    text += ')';
    return text;
}

}  // namespace orvek
