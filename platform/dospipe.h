// Inside the control-program file services: the read-ahead of the pipes the
// layer makes (dospipe.cpp). Private to the layer.
#pragma once
#include <cstddef>
#include <sys/types.h>

// One read of fd, through its read-ahead when fd is the read end of a pipe
// made here; a signal does not end it. -1 and errno on failure.
ssize_t DospRead(int fd, void *buffer, std::size_t size);
// The descriptor is closed or now names another file: what was read ahead of it goes.
void DospForgetReadAhead(int fd);
