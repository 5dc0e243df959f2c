// ServiceErrorText: the user-facing text of a CRunTimeException, chosen by its code.
#pragma once

#include <string>

class CRunTimeException;

// The text for the exception's code (codes 0, 1, 2, 3, 4, 6, 8, 13; any other gives "Unknown error
// <code>"). Returned by value: safe from any thread.
std::string ServiceErrorText(const CRunTimeException& error);
