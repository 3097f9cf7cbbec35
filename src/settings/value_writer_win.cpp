/*
 * Passes each value to the registry helpers and funnels every status through note, which result
 * later reads.
 */
#include "settings/value_writer_win.h"

#include "platform/registry_win.h"
#include "platform/system_error_win.h"
#include "platform/wide_text_win.h"

namespace kelu::config {

void ValueWriter::dword(const wchar_t* name, std::uint32_t value) {
    note(name, platform::reg_write_dword(key_, name, value).code);
}

void ValueWriter::text(const wchar_t* name, std::string_view value) {
    note(name, platform::reg_write_text(key_, name, value).code);
}

void ValueWriter::note(const wchar_t* name, long status) {
    // Once a failure is held, later ones are ignored, so result names the first value refused. The
    // name is converted and copied here, so the caller's pointer need not outlive the call.
    if (status == ERROR_SUCCESS || failure_) return;
    const auto code = static_cast<std::uint32_t>(status);
    failure_ = SaveFailure{platform::to_utf8(name), code, platform::system_error_text(code)};
}

SaveResult ValueWriter::result() const {
    if (failure_) return *failure_;
    return {};
}

}  // namespace kelu::config
