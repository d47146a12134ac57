// A stored file as the connection reads it while it sends an answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zarn::server {

class FileReader {
 public:
  virtual ~FileReader() = default;
  virtual std::uint64_t size() const = 0;
  // Reads up to `length` bytes at `offset` into `out`; false on failure.
  virtual bool read(std::uint64_t offset, std::size_t length, std::string& out) = 0;
  // Whether its reads go over the network (an object store): the connection
  // then runs them on a worker, never on its event loop.
  virtual bool remote() const { return false; }
};

}  // namespace zarn::server
