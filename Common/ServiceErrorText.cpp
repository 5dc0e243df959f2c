// ServiceErrorText: texts of exception codes.
#include "Common/ServiceErrorText.h"

#include "Common/FormatText.h"
#include "Common/RunTimeException.h"
#include "Common/Texts.h"

std::string ServiceErrorText(const CRunTimeException& error) {
  // The case numbers here are matched only against error.code; the system error is not consulted
  // except in cases 6 and 8.
  switch (error.code) {
    case 0:
      return std::string(Texts::kConnectionIdNotUnique);
    case 1:
      // Codes 1 and 2 put the whole diagnostic message (source, line, text, last error) into the
      // user text.
      return FormatText(Texts::kConnectionIdNotFound, std::string_view(error.message));
    case 2:
      return FormatText(Texts::kConnectionNameExists, std::string_view(error.message));
    case 3:
      return std::string(Texts::kComPortInUse);
    case 4:
      return std::string(Texts::kComPortNotSpecified);
    case 6:
      // The number shown is systemError, not the last error carried in the message.
      return FormatText(Texts::kErrorWithLastError, Texts::kConnectionIdNotUnique, Texts::kLastError,
                        error.systemError);
    case 8:
      return FormatText(Texts::kErrorWithLastError, Texts::kCouldNotSendCommand, Texts::kLastError,
                        error.systemError);
    case 13:
      return std::string(Texts::kServiceFailedCommand);
    default:
      // Every other code, such as 5, 11 or a negative one, ends here and shows its number.
      return FormatText(Texts::kUnknownErrorCode, Texts::kUnknownError, error.code);
  }
}
