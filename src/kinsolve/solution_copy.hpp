#pragma once

#include "ikfast_solution_list.hpp"

namespace kinsolve {

// Copies the first min(count, max_rows) solutions of the list, free joints read at 0, into
// row-major rows of num_joints doubles. Returns the number of rows written.
int copy_solutions(const ikfast::IkSolutionListBase<double>& solutions, double* rows, int num_joints,
                   int max_rows);

}  // namespace kinsolve
