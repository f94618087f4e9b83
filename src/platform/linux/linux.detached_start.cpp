// A detached start through posix_spawn: the vfork-like start reports a failed exec (a missing
// file, one that is not an executable) as its own result, so the caller learns of it at once.

#include "platform/detached_start.hpp"

#include "platform/posix_fd.hpp"

#include <signal.h>
#include <spawn.h>

extern char** environ;

namespace kv::platform {

void start_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const std::filesystem::path& working_dir) {
    std::vector<std::string> strings{program.string()};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());

    // The child starts with no blocked signal and every signal at its default: a signal we
    // ignore (a broken pipe, say) must not stay ignored in the program we hand over to.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // The child is not waited for: it lives on after this process, which ends soon after
    // handing over (until then the ended child stays a zombie, which costs nothing).
    if (error != 0) throw errno_error(error);
}

}  // namespace kv::platform
