// Propagation of the error of an std::expected out of a function that returns one, in place of
// the hand-written `if (!x) return std::unexpected(std::move(x.error()));`.
//
//   TRY(check(x));                           // returns check's error, if any
//   TRY_ASSIGN(Manifest m, load_records(r)); // declares m with the value, or returns the error
//
// The error is returned as it is (converted only where the function's error type is built
// from it); giving it other words is the caller's part. TRY_ASSIGN declares a hidden variable
// as well, so it stands as a statement of its own in a block (in an unbraced `if` it does not
// compile).
#pragma once

#include <expected>
#include <utility>

#define TRY(expr)                                                                             \
    do {                                                                                      \
        auto&& oskvel_try_result = (expr);                                                    \
        if (!oskvel_try_result) return std::unexpected(std::move(oskvel_try_result.error())); \
    } while (false)

#define TRY_ASSIGN(decl, expr) OSKVEL_TRY_ASSIGN_NAMED(OSKVEL_TRY_CONCAT(oskvel_try_, __COUNTER__), decl, expr)

#define OSKVEL_TRY_CONCAT_INNER(a, b) a##b
#define OSKVEL_TRY_CONCAT(a, b) OSKVEL_TRY_CONCAT_INNER(a, b)
#define OSKVEL_TRY_ASSIGN_NAMED(name, decl, expr)               \
    auto name = (expr);                                         \
    if (!name) return std::unexpected(std::move(name.error())); \
    decl = std::move(*name)
