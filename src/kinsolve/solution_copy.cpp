#include "solution_copy.hpp"

#include <algorithm>

namespace kinsolve {

int copy_solutions(const ikfast::IkSolutionListBase<double>& solutions, double* rows, int num_joints,
                   int max_rows) {
  // A rotation that is not orthonormal can yield more solutions than the caller has rows for;
  // the caller then gets the first max_rows in the solver's order.
  const int count = static_cast<int>(
      std::min<std::size_t>(solutions.GetNumSolutions(), static_cast<std::size_t>(max_rows)));
  for (int i = 0; i < count; ++i) {
    const ikfast::IkSolutionBase<double>& solution = solutions.GetSolution(i);
    const double zero_free_values[ikfast::kMaxDof] = {};
    solution.GetSolution(rows + static_cast<std::ptrdiff_t>(num_joints) * i,
                         solution.GetFree().empty() ? nullptr : zero_free_values);
  }
  return count;
}

}  // namespace kinsolve
