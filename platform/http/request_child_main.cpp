// A program that is nothing but a request's child (platform/http/child.h),
// for the tests of clients that make their requests in one. Tests only.
#include "platform/http/child.h"

int main() { return platform::http::ServeChild(); }
