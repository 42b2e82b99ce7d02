// What each client of a match is told and called: the generated prelude
// script that gives it the arena's host and ports, and the short name under
// which its output appears in the arena's log.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PreludeValues {
  std::string host;
  uint16_t robotPort = 0;
  uint16_t graphicsPort = 0;
  std::string clientName;
};

// A script that defines ARENA_HOST, ARENA_ROBOT_PORT, ARENA_GRAPHICS_PORT and
// ARENA_CLIENT_NAME, which librobot.js's connectToArena() reads.
std::string makePrelude(const PreludeValues& values);

// The address a client on this machine connects to when the arena listens on
// `listenAddress`: a wildcard address becomes the loopback address.
std::string connectHostFor(const std::string& listenAddress);

// One name per script: its file name without directory and extension, made
// unique with "-2", "-3", ... in command-line order. Unprintable bytes become
// '_' so that log prefixes stay one readable token.
std::vector<std::string> clientNames(const std::vector<std::string>& scripts);

// `text` as a double-quoted script string literal.
std::string scriptStringLiteral(const std::string& text);
