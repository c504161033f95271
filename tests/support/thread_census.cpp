#include "tests/support/thread_census.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace {
std::atomic<bool> g_started{false};

class CensusListener : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override { g_started.store(false); }
    void OnTestEnd(const testing::TestInfo& info) override {
        const char* path = std::getenv("KAVRIN_THREAD_CENSUS");
        if (!g_started.load() || !path || !*path) return;
        const std::string line = std::string(info.test_suite_name()) + "\n";
        const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) return;
        // One short append: lines of test programs running side by side never mix.
        [[maybe_unused]] const ssize_t n = ::write(fd, line.data(), line.size());
        ::close(fd);
    }
};
}  // namespace

void census_mark() { g_started.store(true); }

void census_install() { testing::UnitTest::GetInstance()->listeners().Append(new CensusListener); }

#ifdef KAVRIN_THREAD_CENSUS
// Every thread of the process (the engine's, SDL's, the standard library's) starts here
// first: the sanitizers keep their own pthread_create, so only the plain build counts.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*fn)(void*), void* arg) {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const Create real = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
    g_started.store(true);
    return real(thread, attr, fn, arg);
}
#endif
