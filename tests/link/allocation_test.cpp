// A response length the server never fills must not make the link allocate
// that much up front. Its own test program: it replaces the global operator
// new to watch the largest single allocation made while a request runs.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>

#include "link/comms_client.h"
#include "support/test_server.h"

namespace {

thread_local bool watching = false;
thread_local size_t largest = 0;

void* allocate(size_t size) {
  if (watching && size > largest) largest = size;
  if (void* block = std::malloc(size ? size : 1)) return block;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(size_t size) {
  return allocate(size);
}
void* operator new[](size_t size) {
  return allocate(size);
}
void operator delete(void* block) noexcept {
  std::free(block);
}
void operator delete[](void* block) noexcept {
  std::free(block);
}
void operator delete(void* block, size_t) noexcept {
  std::free(block);
}
void operator delete[](void* block, size_t) noexcept {
  std::free(block);
}

namespace {

TEST(LinkAllocation, UnfilledLengthIsNotAllocatedUpFront) {
  // Announces nearly 4 GiB, sends three bytes of it, then closes.
  TestServer server([](const TestRequest&) {
    return TestReply::raw({0xF0, 0xFF, 0xFF, 0xFF, 1, 2, 3}).thenClose();
  });
  CommsClient_t client("Controller", 4);
  client.connect("127.0.0.1", server.port());
  std::string text;
  watching = true;
  try {
    client.request(22, Message_t());
  } catch (const std::runtime_error& error) {
    text = error.what();
  }
  watching = false;
  EXPECT_EQ(text, "Error receiving response from server");
  EXPECT_LT(largest, size_t{64 * 1024});
}

}  // namespace
