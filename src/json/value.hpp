// A JSON value whose objects keep their members in insertion order and whose numbers keep
// the form they were read in: unsigned 64-bit, signed 64-bit (negative only) or double.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace oskvel::json {

class Value;

using Array = std::vector<Value>;

// An ordered map from string keys to values. Lookups are linear: the objects this tool
// handles by key are records with a handful of members. The reader detects repeated keys
// with its own hash index, so building a large object stays linear.
//
// Every member function that touches the vector is defined after Value is complete: clang
// instantiates the (constexpr) vector members at their first use, which inside this class
// would be with an incomplete Value.
class Object {
public:
    using Member = std::pair<std::string, Value>;
    using iterator = std::vector<Member>::iterator;
    using const_iterator = std::vector<Member>::const_iterator;

    Object() = default;

    [[nodiscard]] std::size_t size() const;
    [[nodiscard]] bool empty() const;

    [[nodiscard]] const Value* find(std::string_view key) const;
    [[nodiscard]] Value* find(std::string_view key);

    // Appends a member; the caller guarantees that the key is not present yet.
    void push_back(std::string key, Value value);
    // Replaces the value of an existing key in place, or appends a new member.
    void insert_or_assign(std::string key, Value value);
    // Removes the member `key`, keeping the order of the others; false when there was none.
    bool erase(std::string_view key);

    [[nodiscard]] const_iterator begin() const;
    [[nodiscard]] const_iterator end() const;
    [[nodiscard]] iterator begin();
    [[nodiscard]] iterator end();
    [[nodiscard]] const Member& operator[](std::size_t i) const;
    [[nodiscard]] Member& operator[](std::size_t i);

    void reserve(std::size_t n);

    friend bool operator==(const Object&, const Object&);

private:
    std::vector<Member> members_;
};

enum class Kind { Null, Bool, U64, I64, Double, String, Array, Object };

class Value {
public:
    Value() = default;  // null
    Value(std::nullptr_t) {}
    Value(bool b) : data_(b) {}
    Value(std::uint64_t n) : data_(n) {}
    // Non-negative values are held as unsigned, so each integer has exactly one form.
    Value(std::int64_t n) {
        if (n >= 0) {
            data_ = static_cast<std::uint64_t>(n);
        } else {
            data_ = n;
        }
    }
    Value(int n) : Value(static_cast<std::int64_t>(n)) {}
    Value(double d) : data_(d) {}
    Value(std::string s) : data_(std::move(s)) {}
    Value(std::string_view s) : data_(std::string(s)) {}
    Value(const char* s) : data_(std::string(s)) {}
    Value(Array a) : data_(std::move(a)) {}
    Value(Object o) : data_(std::move(o)) {}

    [[nodiscard]] Kind kind() const { return static_cast<Kind>(data_.index()); }
    [[nodiscard]] bool is_null() const { return kind() == Kind::Null; }
    [[nodiscard]] bool is_bool() const { return kind() == Kind::Bool; }
    [[nodiscard]] bool is_u64() const { return kind() == Kind::U64; }
    [[nodiscard]] bool is_i64() const { return kind() == Kind::I64; }
    [[nodiscard]] bool is_double() const { return kind() == Kind::Double; }
    [[nodiscard]] bool is_number() const { return is_u64() || is_i64() || is_double(); }
    [[nodiscard]] bool is_string() const { return kind() == Kind::String; }
    [[nodiscard]] bool is_array() const { return kind() == Kind::Array; }
    [[nodiscard]] bool is_object() const { return kind() == Kind::Object; }

    // Accessors; calling the wrong one is a programming error (std::bad_variant_access).
    [[nodiscard]] bool as_bool() const { return std::get<bool>(data_); }
    [[nodiscard]] std::uint64_t as_u64() const { return std::get<std::uint64_t>(data_); }
    [[nodiscard]] std::int64_t as_i64() const { return std::get<std::int64_t>(data_); }
    [[nodiscard]] double as_double() const { return std::get<double>(data_); }
    [[nodiscard]] const std::string& as_string() const { return std::get<std::string>(data_); }
    [[nodiscard]] std::string& as_string() { return std::get<std::string>(data_); }
    [[nodiscard]] const Array& as_array() const { return std::get<Array>(data_); }
    [[nodiscard]] Array& as_array() { return std::get<Array>(data_); }
    [[nodiscard]] const Object& as_object() const { return std::get<Object>(data_); }
    [[nodiscard]] Object& as_object() { return std::get<Object>(data_); }

    // Structural equality: same kind and same held value (u64 5 and double 5.0 differ).
    friend bool operator==(const Value&, const Value&) = default;

private:
    // Default-constructed, the variant holds nullptr: JSON null. No default member initializer:
    // with one, clang judges Value not default-constructible while the class is being defined
    // and caches that answer, which breaks std::vector<Object::Member>::resize.
    std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> data_;
};

inline std::size_t Object::size() const { return members_.size(); }
inline bool Object::empty() const { return members_.empty(); }
inline Object::const_iterator Object::begin() const { return members_.begin(); }
inline Object::const_iterator Object::end() const { return members_.end(); }
inline Object::iterator Object::begin() { return members_.begin(); }
inline Object::iterator Object::end() { return members_.end(); }
inline const Object::Member& Object::operator[](std::size_t i) const { return members_[i]; }
inline Object::Member& Object::operator[](std::size_t i) { return members_[i]; }
inline void Object::reserve(std::size_t n) { members_.reserve(n); }

inline const Value* Object::find(std::string_view key) const {
    for (const auto& m : members_) {
        if (m.first == key) return &m.second;
    }
    return nullptr;
}

inline Value* Object::find(std::string_view key) {
    for (auto& m : members_) {
        if (m.first == key) return &m.second;
    }
    return nullptr;
}

inline void Object::push_back(std::string key, Value value) { members_.emplace_back(std::move(key), std::move(value)); }

inline void Object::insert_or_assign(std::string key, Value value) {
    if (Value* existing = find(key)) {
        *existing = std::move(value);
    } else {
        push_back(std::move(key), std::move(value));
    }
}

inline bool Object::erase(std::string_view key) {
    for (auto it = members_.begin(); it != members_.end(); ++it) {
        if (it->first == key) {
            members_.erase(it);
            return true;
        }
    }
    return false;
}

inline bool operator==(const Object& a, const Object& b) { return a.members_ == b.members_; }

}  // namespace oskvel::json
