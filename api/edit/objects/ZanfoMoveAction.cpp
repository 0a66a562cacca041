/*
 * Stores a move action as a dictionary and reads it back, with points and size held as text pairs.
 * ZanfoPairText and ZanfoPairFromText are the two directions of that text form, and
 * actionDictionary and initWithRestore use them under the same keys, so a change to one side needs
 * the other changed too.
 */
#include "api/edit/objects/ZanfoMoveAction.h"

#include <charconv>
#include <cmath>

#include "api/edit/objects/NumberText.h"
#include "engine/core/log/UmbLog.h"

namespace zanfo {
namespace {

constexpr const char* kMoveActionTag = "ZanfoMoveAction";

void AppendPairNumber(std::string& text, double value) {
    // The shortest text that reads back as the same double has at most 24 characters, as in
    // -2.2250738585072014e-308, so the buffer is large enough. to_chars adds no terminating null,
    // hence the append up to result.ptr.
    char buffer[32];
    const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    text.append(buffer, result.ptr);
}

// A missing key gives (0, 0) silently, while text that is present but unreadable is logged as
// well.
ZanfoPoint MovePairForKey(const KTPDictionary& dictionary, std::string_view key) {
    const std::optional<std::string> text = dictionary.pemrik_stringValueForKey(key);
    if (!text) return {};
    if (std::optional<ZanfoPoint> pair = ZanfoPairFromText(*text)) return *pair;
    UMB_LOGW(kMoveActionTag, "\"%.*s\" is no pair of numbers; read as (0, 0)",
             static_cast<int>(key.size()), key.data());
    return {};
}

}  // namespace

std::string ZanfoPairText(double first, double second) {
    std::string text = "{";
    AppendPairNumber(text, first);
    text += ", ";
    AppendPairNumber(text, second);
    text += "}";
    return text;
}

// Each search starts at the mark found before it, so the marks must come in order; text outside
// the braces is ignored. In "{12.5, 40}" they stand at 0, 5 and 9, which cuts out "12.5" and "
// 40".
std::optional<ZanfoPoint> ZanfoPairFromText(std::string_view text) {
    const size_t open = text.find('{');
    const size_t comma = text.find(',', open == std::string_view::npos ? 0 : open);
    const size_t close = text.find('}', comma == std::string_view::npos ? 0 : comma);
    if (open == std::string_view::npos || comma == std::string_view::npos ||
        close == std::string_view::npos)
        return std::nullopt;
    const ZanfoPoint pair{LeadingDoubleValue(text.substr(open + 1, comma - open - 1)),
                          LeadingDoubleValue(text.substr(comma + 1, close - comma - 1))};
    if (!std::isfinite(pair.x) || !std::isfinite(pair.y)) return std::nullopt;
    return pair;
}

std::shared_ptr<ZanfoMoveAction> ZanfoMoveAction::initWithRestore(const KTPDictionary* dictionary) {
    const KTPDictionary& read = KTPDictionary::OrNothing(dictionary);
    auto action = std::make_shared<ZanfoMoveAction>();
    action->restoreTiming(read);
    action->fromePoint_ = MovePairForKey(read, "fromPoint");
    action->toPoint_ = MovePairForKey(read, "toPoint");
    const ZanfoPoint size = MovePairForKey(read, "displaySize");
    // The size shares the pair form of the points: "{1080, 1920}" gives width 1080 and height
    // 1920.
    action->displaySize_ = {size.x, size.y};
    action->translateType_ = read.pemrik_longLongValueForKey("translateType");
    return action;
}

// A source of another kind, or none, leaves the move's own fields as they are; only the base
// class's part has run by then.
void ZanfoMoveAction::cloneFrom(const ZanfoJSONModel* source) {
    ZanfoAction::cloneFrom(source);
    const auto* move = dynamic_cast<const ZanfoMoveAction*>(source);
    if (!move) return;
    fromePoint_ = move->fromePoint_;
    toPoint_ = move->toPoint_;
    displaySize_ = move->displaySize_;
    translateType_ = move->translateType_;
}

std::shared_ptr<ZanfoAction> ZanfoMoveAction::mutableCopy() const {
    auto copy = std::make_shared<ZanfoMoveAction>();
    copy->cloneFrom(this);
    return copy;
}

std::shared_ptr<KTPDictionary> ZanfoMoveAction::actionDictionary() const {
    std::shared_ptr<KTPDictionary> dictionary = kindDictionary("move");
    dictionary->set("fromPoint", KTPValue(ZanfoPairText(fromePoint_.x, fromePoint_.y)));
    dictionary->set("toPoint", KTPValue(ZanfoPairText(toPoint_.x, toPoint_.y)));
    dictionary->set("displaySize",
                    KTPValue(ZanfoPairText(displaySize_.width, displaySize_.height)));
    dictionary->set("translateType", KTPValue::Int(translateType_));
    return dictionary;
}

// Points and size are absent because MakeJSONProperty takes numbers, booleans and optional strings
// only; they travel through initWithRestore and actionDictionary instead. The table is a function
// static, so its address stays fixed for tables that link to it.
const ZanfoJSONPropertyTable& ZanfoMoveAction::PropertyTable() {
    using C = ZanfoMoveAction;
    static const ZanfoJSONPropertyTable kTable{
        &ZanfoAction::PropertyTable(),
        {MakeJSONProperty("translateType", &C::translateType, &C::setTranslateType)}};
    return kTable;
}

}  // namespace zanfo
