#pragma once

// The project builds with hidden visibility; only what carries this mark leaves the library.
#define KINSOLVE_API __attribute__((visibility("default")))
