#pragma once
// The request body of a form message, byte for byte as the service reads it.

#include <string>

#include "wire/form_fields.h"

// Fields in ascending order of name, names as they are, every value byte but letters, digits and
// -_.!~*'() as %XX. Train numbers may hold NUL bytes; they go as %00.
std::string EncodeForm(const FormFields& fields);

// The fields of a body EncodeForm wrote (names without '&' or '='), for tools that show what went on
// the wire. A '%' not followed by two hexadecimal digits is kept as it is.
FormFields DecodeForm(const std::string& encoded);
