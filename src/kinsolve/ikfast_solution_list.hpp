#pragma once

// The solution-list types of the IKFast solver interface, as this library defines them.
// A solution is one entry per joint; an entry is either a fixed angle or an affine function of
// one free parameter (used at the wrist singularity, where J4 and J6 turn about one line).
// Entries and free indices are stored inline, so a solution costs no allocation of its own.

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <stdexcept>
#include <vector>

#include "kinsolve_export.hpp"

namespace ikfast {

// Marks an unset branch index.
inline constexpr unsigned char kNoBranch = 255;
// Most joints a solution can carry.
inline constexpr std::size_t kMaxDof = 6;

template <typename T>
struct KINSOLVE_API IkSingleDOFSolutionBase {
    T fmul = 0;
    T foffset = 0;
    signed char freeind = -1;  // index into the free values, -1 when the joint is fixed
    unsigned char jointtype;   // 1 = revolute; set by whoever fills the entry
    unsigned char maxsolutions = 1;
    unsigned char indices[5] = {kNoBranch, kNoBranch, kNoBranch, kNoBranch, kNoBranch};
};

template <typename T>
class KINSOLVE_API IkSolutionBase {
public:
    virtual ~IkSolutionBase() = default;
    // Writes GetDOF() joint values; free_values holds one value per entry of GetFree().
    virtual void GetSolution(T* values, const T* free_values) const = 0;
    virtual void GetSolution(std::vector<T>& values, const T* free_values) const {
        values.resize(GetDOF());
        GetSolution(values.data(), free_values);
    }
    // Joint indices whose value is chosen by the reader of the solution.
    virtual std::span<const int> GetFree() const = 0;
    virtual int GetDOF() const = 0;
};

template <typename T>
class KINSOLVE_API IkSolution : public IkSolutionBase<T> {
public:
    // Angle constants of the solver's wrap (its own decimals, not the library's pi).
    static constexpr T kWrapPi = 3.14159265358979;
    static constexpr T kWrapTwoPi = 6.28318530717959;

    IkSolution(std::span<const IkSingleDOFSolutionBase<T>> entries,
               std::span<const int> free_indices)
        : num_entries_(entries.size()), num_free_(free_indices.size()) {
        if (entries.size() > kMaxDof || free_indices.size() > kMaxDof) {
            throw std::length_error("ikfast solution: more than 6 joints");
        }
        std::copy(entries.begin(), entries.end(), entries_.begin());
        std::copy(free_indices.begin(), free_indices.end(), free_.begin());
    }

    void GetSolution(T* values, const T* free_values) const override {
        for (std::size_t k = 0; k < num_entries_; ++k) {
            const auto& e = entries_[k];
            if (e.freeind < 0) {
                values[k] = e.foffset;
                continue;
            }
            T v = free_values[e.freeind] * e.fmul + e.foffset;
            if (v > kWrapPi) {
                v -= kWrapTwoPi;
            } else if (v < -kWrapPi) {
                v += kWrapTwoPi;
            }
            values[k] = v;
        }
    }
    using IkSolutionBase<T>::GetSolution;

    std::span<const int> GetFree() const override { return {free_.data(), num_free_}; }
    int GetDOF() const override { return static_cast<int>(num_entries_); }
    std::span<const IkSingleDOFSolutionBase<T>> entries() const {
        return {entries_.data(), num_entries_};
    }

private:
    std::array<IkSingleDOFSolutionBase<T>, kMaxDof> entries_;
    std::array<int, kMaxDof> free_;
    std::size_t num_entries_;
    std::size_t num_free_;
};

template <typename T>
class KINSOLVE_API IkSolutionListBase {
public:
    virtual ~IkSolutionListBase() = default;
    // Appends at the end and returns the new solution's index.
    virtual std::size_t AddSolution(std::span<const IkSingleDOFSolutionBase<T>> entries,
                                    std::span<const int> free_indices) = 0;
    virtual const IkSolutionBase<T>& GetSolution(std::size_t index) const = 0;
    virtual std::size_t GetNumSolutions() const = 0;
    virtual void Clear() = 0;
};

template <typename T>
class KINSOLVE_API IkSolutionList : public IkSolutionListBase<T> {
public:
    // A proper rotation target has at most this many solutions; reserving them up front
    // keeps a query to one allocation.
    static constexpr std::size_t kTypicalCapacity = 8;

    IkSolutionList() { solutions_.reserve(kTypicalCapacity); }

    std::size_t AddSolution(std::span<const IkSingleDOFSolutionBase<T>> entries,
                            std::span<const int> free_indices) override {
        solutions_.emplace_back(entries, free_indices);
        return solutions_.size() - 1;
    }
    const IkSolutionBase<T>& GetSolution(std::size_t index) const override {
        return solutions_.at(index);
    }
    std::size_t GetNumSolutions() const override { return solutions_.size(); }
    void Clear() override { solutions_.clear(); }

private:
    std::vector<IkSolution<T>> solutions_;
};

}  // namespace ikfast
