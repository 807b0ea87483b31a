// Property values by type, their text forms as the host reads them, and the
// collection that checks a write before the device's action sees it.
#include "Property.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace MM {

namespace {

// Floats are held to four decimals, rounded half away from zero; values too
// large to have decimals stay as they are.
constexpr double kFloatSteps = 10000.0;

// Scales to steps of 0.0001, applies the given rounding and scales back. The rounding is a
// parameter because values go to the nearest step while SetLimits moves its bounds inwards. If the
// scaling overflows to infinity, v comes back unchanged.
template <class Round>
double toStep(double v, Round round)
{
    const double scaled = v * kFloatSteps;
    return std::isfinite(scaled) ? round(scaled) / kFloatSteps : v;
}

// For example, 1.23456 scales to 12345.6 and gives 1.2346; -1.23456 gives -1.2346, the same
// distance from zero.
double roundToStep(double v)
{
    return toStep(v, [](double s) { return s >= 0 ? std::floor(s + 0.5) : std::ceil(s - 0.5); });
}

// Out-of-range values saturate; a text that is no number reads 0.
long textToLong(const char* text)
{
    errno = 0;
    return std::strtol(text, nullptr, 10);
}

// The cast at the end is undefined for NaN and for values beyond long, so these are caught first.
// With a 64-bit long the maximum rounds up as a double to 2^63, which is why the test is >= and
// not >.
long doubleToLong(double v)
{
    if (!(v == v))
        return 0;
    if (v >= double(std::numeric_limits<long>::max()))
        return std::numeric_limits<long>::max();
    if (v <= double(std::numeric_limits<long>::min()))
        return std::numeric_limits<long>::min();
    return long(v);
}

std::string format(const char* spec, double v)
{
    char text[64];
    std::snprintf(text, sizeof text, spec, v);
    return text;
}

std::string format(long v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%ld", v);
    return text;
}

}  // namespace

Property::Property(std::string name, PropertyType type) : name_(std::move(name)), type_(type) {}

bool Property::Set(double value)
{
    switch (type_) {
    case Integer:
        if (!std::isfinite(value))
            return false;
        // The fraction is dropped before the limits are checked: with an upper limit of 10, the
        // value 10.7 becomes 10 and is accepted.
        return Set(doubleToLong(value));
    case Float: {
        // Rounded before the limit check, so what is compared is exactly what gets stored.
        const double v = roundToStep(value);
        if (hasLimits_ && (v < lower_ || v > upper_))
            return false;
        float_ = v;
        return true;
    }
    default:
        text_ = format("%.2g", value);
        return true;
    }
}

bool Property::Set(long value)
{
    switch (type_) {
    case Integer:
        if (hasLimits_ && (double(value) < lower_ || double(value) > upper_))
            return false;
        integer_ = value;
        return true;
    case Float:
        return Set(double(value));
    default:
        text_ = format(value);
        return true;
    }
}

bool Property::Set(const char* value)
{
    const char* text = value != nullptr ? value : "";
    switch (type_) {
    case Integer:
        // Goes through the long overload and its limit check. Parsing stops at the first character
        // that is no digit, so "3.7" sets 3.
        return Set(textToLong(text));
    case Float:
        return Set(std::strtod(text, nullptr));
    default:
        text_ = text;
        return true;
    }
}

bool Property::Get(double& value) const
{
    switch (type_) {
    case Integer:
        value = double(integer_);
        break;
    case Float:
        value = float_;
        break;
    default:
        value = std::strtod(text_.c_str(), nullptr);
    }
    return true;
}

bool Property::Get(long& value) const
{
    switch (type_) {
    case Integer:
        value = integer_;
        break;
    case Float:
        value = doubleToLong(float_);
        break;
    default:
        value = textToLong(text_.c_str());
    }
    return true;
}

bool Property::Get(std::string& value) const
{
    switch (type_) {
    case Integer:
        value = format(integer_);
        break;
    case Float:
        value = format("%.4f", float_);
        break;
    default:
        value = text_;
    }
    return true;
}

bool Property::SetLimits(double lower, double upper)
{
    if (type_ != Integer && type_ != Float)
        return false;
    // Bounds move inwards to whole steps: 0.00001 to 0.99999 becomes 0.0001 to 0.9999. A range
    // narrower than a step can turn empty this way and is then refused below.
    if (type_ == Float) {
        lower = toStep(lower, [](double s) { return std::ceil(s); });
        upper = toStep(upper, [](double s) { return std::floor(s); });
    }
    lower_ = lower;
    upper_ = upper;
    // Equal bounds count as empty. The bounds are stored even when refused, but the getters answer
    // 0 while hasLimits_ is false. The current value is not checked against new limits.
    hasLimits_ = allowed_.empty() && lower < upper;
    return hasLimits_;
}

void Property::AddAllowedValue(const std::string& value)
{
    // Limits dropped here do not come back when the allowed values are cleared; SetLimits has to
    // be called again.
    allowed_.insert(value);
    hasLimits_ = false;
}

int PropertyCollection::Create(const char* name, const char* value, PropertyType type, bool readOnly,
                               ActionFunctor* action, bool preInit)
{
    // Ownership is taken before the first check, so each early return below deletes the action.
    std::unique_ptr<ActionFunctor> owned(action);
    if (name == nullptr)
        return DEVICE_INVALID_PROPERTY;
    if (properties_.count(name) != 0)
        return DEVICE_DUPLICATE_PROPERTY;
    if (type != String && type != Integer && type != Float)
        return DEVICE_INVALID_PROPERTY_TYPE;
    auto property = std::make_unique<Property>(name, type);
    // The initial value is set while the property has neither action nor limits, so creating it
    // runs no device code.
    if (!property->Set(value != nullptr ? value : ""))
        return DEVICE_INVALID_PROPERTY_VALUE;
    property->SetReadOnly(readOnly);
    property->SetInitStatus(preInit);
    property->SetAction(std::move(owned));
    properties_.emplace(name, std::move(property));
    return DEVICE_OK;
}

Property* PropertyCollection::Find(const char* name) const
{
    if (name == nullptr)
        return nullptr;
    const auto it = properties_.find(name);
    return it == properties_.end() ? nullptr : it->second.get();
}

bool PropertyCollection::NameAt(unsigned index, std::string& name) const
{
    if (index >= properties_.size())
        return false;
    name = std::next(properties_.begin(), index)->first;
    return true;
}

int PropertyCollection::Get(const char* name, std::string& value) const
{
    Property* property = Find(name);
    if (property == nullptr)
        return DEVICE_INVALID_PROPERTY;
    // The action may store a fresh value in the property, so it has to run before the read below.
    // When it fails, its code is passed on and `value` stays untouched.
    if (const int rc = property->Run(BeforeGet); rc != DEVICE_OK)
        return rc;
    property->Get(value);
    return DEVICE_OK;
}

int PropertyCollection::Set(const char* name, const char* value)
{
    Property* property = Find(name);
    if (property == nullptr)
        return DEVICE_INVALID_PROPERTY;
    if (property->GetReadOnly())
        return DEVICE_OK;
    const char* text = value != nullptr ? value : "";
    // Allowed values are compared as text, before any conversion: an integer property that allows
    // "1" refuses "01". Set then stores the value, so the AfterSet action finds the new one in the
    // property.
    if (!property->IsAllowed(text) || !property->Set(text))
        return DEVICE_INVALID_PROPERTY_VALUE;
    return property->Run(AfterSet);
}

}  // namespace MM
