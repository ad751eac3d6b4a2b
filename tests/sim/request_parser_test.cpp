#include <gtest/gtest.h>

#include "sim/request_parser.h"

namespace zentrel::sim {
namespace {
TEST(RequestParser, Placeholder) {}
}  // namespace
}  // namespace zentrel::sim
