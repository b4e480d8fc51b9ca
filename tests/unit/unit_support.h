// Helpers of the in-process tests: scoped changes to the launcher's globals
// and to the environment, and captured output.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "jli.h"

namespace unit_test {

// Gives a global a value for the scope, or just restores it at the end.
template <typename T>
class Restore {
public:
    explicit Restore(T &variable) : variable_(variable), saved_(variable) {}
    Restore(T &variable, T value) : variable_(variable), saved_(variable) { variable_ = value; }
    ~Restore() { variable_ = saved_; }
    Restore(const Restore &) = delete;
    Restore &operator=(const Restore &) = delete;

private:
    T &variable_;
    T saved_;
};

// Sets one environment variable for the scope, or unsets it when given no
// value (a null pointer or std::nullopt).
class ScopedEnv {
public:
    ScopedEnv(const char *name, const char *value) : name_(name)
    {
        if (const char *old = getenv(name))
            saved_ = old;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ScopedEnv(const char *name, const std::optional<std::string> &value)
        : ScopedEnv(name, value ? value->c_str() : nullptr)
    {
    }
    ~ScopedEnv()
    {
        if (saved_)
            setenv(name_.c_str(), saved_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    std::string name_;
    std::optional<std::string> saved_;
};

inline std::string Stdout(const std::function<void()> &action)
{
    testing::internal::CaptureStdout();
    action();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

inline std::string Stderr(const std::function<void()> &action)
{
    testing::internal::CaptureStderr();
    action();
    fflush(stderr);
    return testing::internal::GetCapturedStderr();
}

// The text of a block the support library allocated, which it frees.
inline std::string Taken(char *block)
{
    if (block == nullptr)
        return "(null)";
    std::string text = block;
    JLI_MemFree(block);
    return text;
}

} // namespace unit_test
