#pragma once
// Shared inside the codec library.
#include <cstdint>
#include <initializer_list>
#include <memory>

class CodecPort;

std::shared_ptr<CodecPort> codecPort();
int codecIoctl(unsigned long request, unsigned long arg);
// The library's waits go through the port (the in-process backend may skip them).
void codecPause(unsigned microseconds);

// A command word, then each parameter, one RX write each.
int sendWords(uint16_t command, std::initializer_list<int> params);
// The command and up to five parameters as one batch (driver request 17).
int sendBatch(uint16_t command, std::initializer_list<int> params);
