// Adapters of the MALA and magnetometry readers: arguments in, record out.
#include "functions.hpp"
#include "parser/magnetometry.hpp"
#include "parser/mala.hpp"
#include "py_survey.hpp"

namespace orvek::py {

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
