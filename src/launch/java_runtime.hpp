#pragma once
// The Java executable of a server's runtime: where it is, and that it can be started.

#include <filesystem>

namespace kv {

// The first of java_folder/"bin"/java and java_folder/"jre"/"bin"/java (the platform's name of
// the executable) that is a regular file, links followed. Throws kv::Error
// "не найдена Java в {java_folder}" when neither is.
std::filesystem::path find_java(const std::filesystem::path& java_folder);

// Gives the user the right to run the file when it lacks it: a runtime unpacked from an archive
// or downloaded file by file arrives without its mode. Throws kv::Error
// "не удалось запустить {java}" over the system's text when the file is missing, is no regular
// file, cannot be given the right, or still cannot be run by this user.
void ensure_runnable(const std::filesystem::path& java);

}  // namespace kv
