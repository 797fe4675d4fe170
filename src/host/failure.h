// The one exception type of the engine and of the R boundary. Its kind tells
// the boundary which R condition to raise; its message is what R shows.
#pragma once

#include <stdexcept>
#include <string>

namespace kelto {

enum class FailureKind {
  // An argument or option that the computation cannot take.
  Input,
  // The split machinery of the general path could not go on within its
  // tolerance (the remedy is a larger tolerance).
  Split,
};

class Failure : public std::runtime_error {
 public:
  Failure(FailureKind kind, const std::string& message)
      : std::runtime_error(message), kind_(kind) {}
  explicit Failure(const std::string& message)
      : Failure(FailureKind::Input, message) {}
  FailureKind kind() const { return kind_; }

 private:
  FailureKind kind_;
};

}  // namespace kelto
