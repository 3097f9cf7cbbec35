// Where files received from the other device land: the "ReceivedFilesFolder" setting, or the
// user's Downloads\KeluDesk when it is empty.
#pragma once

#include <filesystem>

namespace kelu::files {

std::filesystem::path received_files_folder();

}  // namespace kelu::files
