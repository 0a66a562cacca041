#pragma once
// The application's error codes. Engine operations fail with codes of the 0x40003000 family; the
// application sees negative eight-digit public codes. code() translates through one fixed table
// and answers every code the table lacks (other codes of the family, negative public codes, any
// int) unchanged, sign-extended. Each call writes the line
// "ZanfoErrorCode tranlate from:<code> to:<result>" to the system log, translated or not.
// Nothing inside the framework calls it. Pure apart from the log line; safe from any thread.

#include <cstdint>

namespace zanfo {

class ZanfoErrorCode {
  public:
    static int64_t code(int engineCode);
};

}  // namespace zanfo
