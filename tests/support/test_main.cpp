// One main for every test program: a Qt application object exists before any test
// runs (widgets need QApplication; everything else a core application).
#include <gtest/gtest.h>
#ifdef MT_TEST_GUI
#include "Public/gui/QtTranslations.h"
#include <QApplication>
using App = QApplication;
#else
#include <QCoreApplication>
using App = QCoreApplication;
#endif

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

// Present only in sanitizer builds.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace {

// What a test started (stand-in hosts, decoders, X servers) would outlive a test program
// that dies halfway and be left as orphans: its own children are ended with it.
void killChildren()
{
    const pid_t self = ::getpid();
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return;
    while (const dirent *e = ::readdir(proc)) {
        char *end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == self)
            continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        char buf[512];
        const ssize_t n = ::read(fd, buf, sizeof buf - 1);
        ::close(fd);
        if (n <= 0)
            continue;
        buf[n] = '\0';
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        const char *nameEnd = std::strrchr(buf, ')');
        char state = 0;
        long ppid = 0;
        if (nameEnd && std::sscanf(nameEnd + 1, " %c %ld", &state, &ppid) == 2 && ppid == self)
            ::kill(pid_t(pid), SIGKILL);
    }
    ::closedir(proc);
}

void onAbort(int sig)
{
    killChildren();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

} // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // A failed assertion of the C library or Qt, and a finding of the undefined-behaviour
    // checks (abort_on_error, as the tests set it: their runtime takes no death callback of
    // ours) abort; an address sanitizer's finding calls back.
    std::signal(SIGABRT, onAbort);
    if (__sanitizer_set_death_callback)
        __sanitizer_set_death_callback(killChildren);
#ifdef MT_TEST_GUI
    // As the host does: the reading pane's browser comes in with a plug-in, later.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
#endif
    App app(argc, argv);
#ifdef MT_TEST_GUI
    // Dialogs speak the program's language in the tests as in the programs.
    mt::gui::LoadQtTranslations(&app);
#endif
    return RUN_ALL_TESTS();
}
