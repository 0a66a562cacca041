#pragma once
// A typed uniform value of a shader effect package: a value type number and the components as the
// package wrote them (numbers, booleans counting as numbers; integers stay integers, fractions
// stay doubles). No components and no array are the same state.
//
// Value types, the name compared without regard to case (a name outside the table, or none,
// gives kINT), with the component count that the type's update writes:
//   0 INT 1, 1 FLOAT 1, 2..5 VEC1I..VEC4I 1..4, 6..9 VEC1F..VEC4F 1..4, 10..13 SCA1I..SCA4I 1..4,
//   14..17 SCA1F..SCA4F 1..4, 18 MAT3F 3, 19 MAT4F 4 (I types integer, the others float).
// getINT / getFLOAT answer -1 unless the value holds exactly one component or is of their own
// type (then the first component, 0 when there is none), converted with saturation. An update
// writes only when the value already holds that many components or is of the update's type, and
// never changes the type.
//
// Copies are deep (copy()). Not thread-safe: one thread at a time.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/edit/objects/KTPDictionary.h"

namespace zanfo {

class ZanfoValue {
  public:
    enum Type : int64_t {
        kINT = 0,
        kFLOAT,
        kVEC1I,
        kVEC2I,
        kVEC3I,
        kVEC4I,
        kVEC1F,
        kVEC2F,
        kVEC3F,
        kVEC4F,
        kSCA1I,
        kSCA2I,
        kSCA3I,
        kSCA4I,
        kSCA1F,
        kSCA2F,
        kSCA3F,
        kSCA4F,
        kMAT3F,
        kMAT4F,
    };

    ZanfoValue() = default;

    // type = typeOf(typeName), values = fillValuesByArr(components).
    static std::shared_ptr<ZanfoValue> initWithDictionary(
        const KTPValue* components, const std::optional<std::string>& typeName);
    // The elements of a non-empty array of numbers; none (empty) for anything else, logged when
    // it is an array holding something that is not a number.
    static std::vector<KTPValue> fillValuesByArr(const KTPValue* object);
    static int64_t typeOf(std::string_view name);
    // The components an update of the type writes and whether they are integers; 0 outside the
    // table.
    static size_t ComponentCount(int64_t type);
    static bool IntegerComponents(int64_t type);

    std::shared_ptr<ZanfoValue> copy() const { return std::make_shared<ZanfoValue>(*this); }

    int64_t type() const { return type_; }
    void setType(int64_t type) { type_ = type; }
    const std::vector<KTPValue>& values() const { return values_; }
    // Non-numbers are dropped with a log line.
    void setValues(std::vector<KTPValue> values);
    // The components as a JSON array; none when there are none.
    std::optional<KTPValue> valuesArray() const;

    int32_t getINT() const;
    float getFLOAT() const;

    void updateINT(int32_t i0) { updateIntegers(kINT, {i0}); }
    void updateVEC1I(int32_t i0) { updateIntegers(kVEC1I, {i0}); }
    void updateVEC2I(int32_t i0, int32_t i1) { updateIntegers(kVEC2I, {i0, i1}); }
    void updateVEC3I(int32_t i0, int32_t i1, int32_t i2) { updateIntegers(kVEC3I, {i0, i1, i2}); }
    void updateVEC4I(int32_t i0, int32_t i1, int32_t i2, int32_t i3) {
        updateIntegers(kVEC4I, {i0, i1, i2, i3});
    }
    void updateSCA1I(int32_t i0) { updateIntegers(kSCA1I, {i0}); }
    void updateSCA2I(int32_t i0, int32_t i1) { updateIntegers(kSCA2I, {i0, i1}); }
    void updateSCA3I(int32_t i0, int32_t i1, int32_t i2) { updateIntegers(kSCA3I, {i0, i1, i2}); }
    void updateSCA4I(int32_t i0, int32_t i1, int32_t i2, int32_t i3) {
        updateIntegers(kSCA4I, {i0, i1, i2, i3});
    }
    void updateFLOAT(float f0) { updateFloats(kFLOAT, {f0}); }
    void updateVEC1F(float f0) { updateFloats(kVEC1F, {f0}); }
    void updateVEC2F(float f0, float f1) { updateFloats(kVEC2F, {f0, f1}); }
    void updateVEC3F(float f0, float f1, float f2) { updateFloats(kVEC3F, {f0, f1, f2}); }
    void updateVEC4F(float f0, float f1, float f2, float f3) {
        updateFloats(kVEC4F, {f0, f1, f2, f3});
    }
    void updateSCA1F(float f0) { updateFloats(kSCA1F, {f0}); }
    void updateSCA2F(float f0, float f1) { updateFloats(kSCA2F, {f0, f1}); }
    void updateSCA3F(float f0, float f1, float f2) { updateFloats(kSCA3F, {f0, f1, f2}); }
    void updateSCA4F(float f0, float f1, float f2, float f3) {
        updateFloats(kSCA4F, {f0, f1, f2, f3});
    }
    void updateMAT3F(float f0, float f1, float f2) { updateFloats(kMAT3F, {f0, f1, f2}); }
    void updateMAT4F(float f0, float f1, float f2, float f3) {
        updateFloats(kMAT4F, {f0, f1, f2, f3});
    }

  private:
    bool updatable(int64_t type, size_t count) const;
    void updateIntegers(int64_t type, std::initializer_list<int32_t> components);
    void updateFloats(int64_t type, std::initializer_list<float> components);

    int64_t type_ = kINT;
    std::vector<KTPValue> values_;
};

}  // namespace zanfo
