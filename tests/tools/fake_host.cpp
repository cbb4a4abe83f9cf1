// A stand-in client for the updater's tests, copied into a program folder as "Host" and
// as "LetterLens". As Host it appends "<pid> <exe>" to <folder>host-pids.txt, starts the
// folder's LetterLens as the real client does, and waits for a signal. As LetterLens it
// ends shortly after no Host of its folder runs any more, and writes to
// <folder>decoder-exit.txt whether its own file had been replaced while it ran.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

extern char **environ;

namespace {

std::string readLink(const std::string &path)
{
    char buf[4096];
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    std::string s(buf, size_t(n));
    const std::string deleted = " (deleted)";
    if (s.size() > deleted.size() && s.compare(s.size() - deleted.size(), deleted.size(), deleted) == 0)
        s.resize(s.size() - deleted.size());
    return s;
}

bool hostRuns(const std::string &hostPath)
{
    DIR *d = ::opendir("/proc");
    if (!d)
        return false;
    bool found = false;
    while (dirent *e = ::readdir(d)) {
        char *end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end)
            continue;
        if (readLink("/proc/" + std::string(e->d_name) + "/exe") == hostPath) {
            // A zombie still has no exe link; a live one does.
            found = true;
            break;
        }
    }
    ::closedir(d);
    return found;
}

} // namespace

int main()
{
    const std::string exe = readLink("/proc/self/exe");
    const std::string dir = exe.substr(0, exe.rfind('/') + 1);
    const std::string name = exe.substr(exe.rfind('/') + 1);
    if (name == "LetterLens") {
        struct stat self;
        ::stat("/proc/self/exe", &self);
        while (hostRuns(dir + "Host"))
            ::usleep(100 * 1000);
        // The real decoder notices on its next half-second tick.
        ::usleep(300 * 1000);
        struct stat now;
        const bool replaced = ::stat((dir + "LetterLens").c_str(), &now) != 0 || now.st_ino != self.st_ino;
        if (FILE *f = std::fopen((dir + "decoder-exit.txt").c_str(), "a")) {
            std::fprintf(f, "%d replaced=%d\n", int(::getpid()), replaced ? 1 : 0);
            std::fclose(f);
        }
        return 0;
    }
    if (FILE *f = std::fopen((dir + "host-pids.txt").c_str(), "a")) {
        std::fprintf(f, "%d %s\n", int(::getpid()), exe.c_str());
        std::fclose(f);
    }
    const std::string decoder = dir + "LetterLens";
    if (::access(decoder.c_str(), X_OK) == 0) {
        char arg0[] = "LetterLens", arg1[] = "host";
        char *argv[] = {arg0, arg1, nullptr};
        pid_t child;
        ::posix_spawn(&child, decoder.c_str(), nullptr, nullptr, argv, environ);
    }
    for (;;)
        ::pause();
}
