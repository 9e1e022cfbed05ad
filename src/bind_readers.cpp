// Adapters of the file readers (DZT, DT1, DZG, MALA, magnetometry): a path in, the
// native reader, its record or positions out as new Python objects.
#include "core/failure.hpp"
#include "core/messages.hpp"
#include "functions.hpp"
#include "parser/dt1.hpp"
#include "parser/dzg.hpp"
#include "parser/dzt.hpp"
#include "parser/magnetometry.hpp"
#include "parser/mala.hpp"
#include "py_survey.hpp"

namespace orvek::py {

namespace {

[[noreturn, gnu::cold]] void fail_result(const char* what) {
    throw InternalFault(fill(message::kCannotBuild, what));
}

// (line index, latitude, longitude, altitude) as a tuple of int and three floats.
Ref position_tuple(const DzgPosition& position) {
    Ref tuple = Ref::steal(PyTuple_New(4));
    if (!tuple) fail_result("position tuple");
    Ref items[] = {int_from(position.line), float_from(position.latitude), float_from(position.longitude),
                   float_from(position.altitude)};
    for (Py_ssize_t i = 0; i < 4; ++i) {
        if (PyTuple_SetItem(tuple.get(), i, items[i].release()) != 0) fail_result("position tuple");
    }
    return tuple;
}

}  // namespace

Ref call_parse_dzt(const Args& args) {
    const std::string_view path = to_text(args[0], "path");
    return survey_object(read_dzt_file(path));
}

Ref call_parse_dt1(const Args& args) {
    const std::string_view path = to_text(args[0], "path");
    const std::optional<std::string_view> hd_content = to_optional_text(args[1], "hd_content");
    return survey_object(read_dt1_file(path, hd_content));  // the file is closed by then
}

Ref call_parse_dzg(const Args& args) {
    const std::string_view path = to_text(args[0], "path");
    const std::vector<DzgPosition> positions = read_dzg_file(path);
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(positions.size())));
    if (!list) fail_result("position list");
    for (std::size_t i = 0; i < positions.size(); ++i) {
        if (PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), position_tuple(positions[i]).release()) !=
            0) {
            fail_result("position list");
        }
    }
    return list;
}

Ref call_parse_magnetometry(const Args& args) {
    const std::string_view dat_path = to_text(args[0], "dat_path");
    const std::string_view grd_path = to_text(args[1], "grd_path");
    return survey_object(read_magnetometry_files(dat_path, grd_path));
}

Ref call_parse_mala(const Args& args) {
    const std::string_view path = to_text(args[0], "path");
    const std::string_view rad_content = to_text(args[1], "rad_content");
    const bool is_rd7 = to_bool(args[2], "is_rd7");
    return survey_object(read_mala_file(path, rad_content, is_rd7));  // the file is closed by then
}

}  // namespace orvek::py
