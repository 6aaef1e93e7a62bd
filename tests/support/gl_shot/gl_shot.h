// Pictures of a GL test window: the back buffer read into a top-down RGBA picture, and that
// picture written as a PNG for a look. Only the test programs with a GL window link this.
#pragma once

#include <string>
#include <vector>

// The current context's back buffer, width x height, rows top-down; false without glReadPixels.
bool test_gl_read_back(int width, int height, std::vector<unsigned char> *rgba);

// Writes a top-down RGBA picture; false when the file could not be written.
bool test_write_png(const std::string &path, int width, int height, const std::vector<unsigned char> &rgba);
