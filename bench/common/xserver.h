// A private X server for benchmarks that need a real one.
#pragma once
#include <string>

// Xvfb on a display it picks itself, for as long as the object lives.
class PrivateXServer {
public:
    PrivateXServer();
    ~PrivateXServer();
    std::string display;  // empty when none could be started

private:
    int pid_ = -1;
};
