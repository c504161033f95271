// The readers behind the CSV and text-file commands: plain byte scans over a file's
// contents, kept apart from the commands so tests and the fuzz target reach them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The fields of a CSV file, in the order the CSV read command stores them. Games rely on
// the scanner's habits: quotes toggle and stay in the field (a single quote stays open
// across lines), a blank right after an opening quote moves the field start past the
// quote, a line without a comma stores nothing, a line holding nothing stores one empty
// field, and the line break the reader appends gives one more empty field after a final
// break.
std::vector<std::string> csv_fields(const uint8_t* data, size_t size);
// The field count of the CSV count command: empty lines count nothing, and text after
// the last comma of a final line without its break counts nothing either.
int64_t csv_count(const uint8_t* data, size_t size);
// The elements the text-file command stores into an array of `room` elements: each line
// with a carriage return, then two empty texts, all cut to `room`.
std::vector<std::string> text_file_lines(const uint8_t* data, size_t size, size_t room);
