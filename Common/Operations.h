// The control protocol's operation table: every request and reply type and who handles it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace Common {

enum class EOperation : int32_t {
  // Requests on the control pipe, in the order the service tries them.
  GetStat,
  GetList,
  Update,
  Add,
  Delete,
  GetOption,
  SetOption,
  GetMirrorList,
  Accept,
  Decline,
  // A mirror request: over TCP to the mirror port only, never on the control pipe.
  Mirror,
  // Replies.
  Success,
  Error,
  Stat,
  List,
};

struct SOperation {
  EOperation operation;
  std::string_view type;  // the `type` attribute of `operation`, compared exactly (case counts)
  bool pipeRequest;       // the service answers it on the control pipe
};

inline constexpr std::array<SOperation, 15> kOperations = {{
    {EOperation::GetStat, "GETSTAT", true},
    {EOperation::GetList, "GETLIST", true},
    {EOperation::Update, "UPDATE", true},
    {EOperation::Add, "ADD", true},
    {EOperation::Delete, "DELETE", true},
    {EOperation::GetOption, "GETOPTION", true},
    {EOperation::SetOption, "SETOPTION", true},
    {EOperation::GetMirrorList, "GETMIRRORLIST", true},
    {EOperation::Accept, "ACCEPT", true},
    {EOperation::Decline, "DECLINE", true},
    {EOperation::Mirror, "MIRROR", false},
    {EOperation::Success, "SUCCESS", false},
    {EOperation::Error, "ERROR", false},
    {EOperation::Stat, "STAT", false},
    {EOperation::List, "LIST", false},
}};

// The type word of an operation.
constexpr std::string_view OperationType(EOperation operation) {
  for (const auto& entry : kOperations) {
    if (entry.operation == operation) {
      return entry.type;
    }
  }
  return {};
}

// The request a control-pipe message names, compared exactly; nothing for any other type (the
// service answers those with the ready-made ERROR reply).
constexpr std::optional<EOperation> FindPipeRequest(std::string_view type) {
  for (const auto& entry : kOperations) {
    if (entry.pipeRequest && entry.type == type) {
      return entry.operation;
    }
  }
  return std::nullopt;
}

// Option names the service knows.
inline constexpr std::string_view kOptionOnMirrorRequest = "on-mirror-request";

}  // namespace Common
