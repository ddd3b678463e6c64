/*
 * Checks the element wrapper against a scripted platform: each test sets attributes, actions or
 * failures on an element, calls the wrapper, and compares the answer or the thrown AXError. A
 * table-driven test fixes which result codes each operation turns into an empty answer and which
 * it throws. The others follow values in both directions, through typed reads, decoding, writes,
 * arrays and parameterized reads, and then cover hit testing, timeouts, descriptions and equality.
 * The checks rely on the fixture's tree, where group holds gain and label and the application has
 * pid 42.
 */
#include <gmock/gmock.h>

#include <functional>
#include <limits>

#include "AXLayer/SystemWideElement.h"
#include "platform/ax/Accessibility.h"
#include "platform/log/Fatal.h"
#include "platform/log/Log.h"
#include "tests/AXLayer/AXLayerFixture.h"

using namespace AXLayer;
using platform::ax::Call;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Pair;

namespace {

class UIElementTest : public axlayertest::AXLayerFixture {};

// One row per operation and result code: the platform answers `code` to the
// operation's call; the operation either throws it or answers quietly, and a
// quiet answer must be the stated one.
struct CodeRule {
  const char* operation;
  Call call;
  int32_t code;
  bool thrown;
  // Set only in rows with thrown == false. The loop never calls it for the others, where it is
  // empty and calling it would throw std::bad_function_call.
  std::function<bool(const UIElement&)> quietAnswerHolds;
};

// The same code can be quiet for one operation and an error for another, so the codes cannot be
// handled in one common place. For instance, kAXErrorIllegalArgument gives no count from
// countAttributeValues but is thrown by readArrayAttributeSlice.
TEST_F(UIElementTest, EachOperationAnswersItsQuietCodesAndThrowsTheRest) {
  constexpr int32_t noValue = kAXErrorNoValue, unsupported = kAXErrorAttributeUnsupported,
                    other = kAXErrorCannotComplete, illegal = kAXErrorIllegalArgument,
                    actionUnsupported = kAXErrorActionUnsupported;
  auto empty = [](auto list) { return list.empty(); };
  // Note the pair for supportsAttribute: no value still means the attribute is supported, while
  // unsupported means it is not. The lambdas take auto&, which makes e a dependent type, so
  // explicit template arguments need the extra template keyword.
  const CodeRule rules[] = {
      {"listAttributes", Call::copyAttributeNames, noValue, false,
       [&](auto& e) { return empty(e.listAttributes()) && empty(e.listAttributeNames()); }},
      {"listAttributes", Call::copyAttributeNames, unsupported, false,
       [&](auto& e) { return empty(e.listAttributeNames()); }},
      {"listAttributes", Call::copyAttributeNames, other, true, {}},
      {"supportsAttribute", Call::copyAttributeValues, noValue, false,
       [](auto& e) { return e.supportsAttribute(Attribute::value); }},
      {"supportsAttribute", Call::copyAttributeValues, unsupported, false,
       [](auto& e) { return !e.supportsAttribute(Attribute::value); }},
      {"supportsAttribute", Call::copyAttributeValues, other, true, {}},
      {"isAttributeWritable", Call::isAttributeSettable, noValue, false,
       [](auto& e) { return !e.isAttributeWritable(Attribute::value); }},
      {"isAttributeWritable", Call::isAttributeSettable, unsupported, false,
       [](auto& e) { return !e.isAttributeWritable("AXValue"); }},
      {"isAttributeWritable", Call::isAttributeSettable, other, true, {}},
      {"readAttribute", Call::copyAttributeValue, noValue, false,
       [](auto& e) { return !e.template readAttribute<double>(Attribute::value); }},
      {"readAttribute", Call::copyAttributeValue, unsupported, false,
       [](auto& e) { return !e.readAttribute("AXValue"); }},
      {"readAttribute", Call::copyAttributeValue, kAXErrorInvalidUIElement, true, {}},
      {"writeAttribute", Call::setAttributeValue, noValue, true, {}},
      {"writeAttribute", Call::setAttributeValue, unsupported, true, {}},
      {"readAttributeValues", Call::copyMultipleAttributeValues, noValue, true, {}},
      {"readArrayAttribute", Call::copyAttributeValue, noValue, false,
       [](auto& e) { return !e.template readArrayAttribute<UIElementRef>(Attribute::children); }},
      {"readArrayAttribute", Call::copyAttributeValue, other, true, {}},
      {"readArrayAttributeSlice", Call::copyAttributeValues, unsupported, false,
       [](auto& e) { return !e.readArrayAttributeSlice(Attribute::children, 0, 5); }},
      {"readArrayAttributeSlice", Call::copyAttributeValues, illegal, true, {}},
      {"countAttributeValues", Call::getAttributeValueCount, unsupported, false,
       [](auto& e) { return !e.countAttributeValues(Attribute::children); }},
      {"countAttributeValues", Call::getAttributeValueCount, illegal, false,
       [](auto& e) { return !e.countAttributeValues("AXChildren"); }},
      {"countAttributeValues", Call::getAttributeValueCount, noValue, true, {}},
      {"listParameterizedAttributes", Call::copyParameterizedAttributeNames, unsupported, false,
       [&](auto& e) { return empty(e.listParameterizedAttributes()); }},
      {"listParameterizedAttributes", Call::copyParameterizedAttributeNames, other, true, {}},
      {"readParameterizedAttribute", Call::copyParameterizedAttributeValue, noValue, false,
       [](auto& e) {
         return !e.readParameterizedAttribute(Attribute::stringForRangeParameterized,
                                              PlatformObject::number(1));
       }},
      {"readParameterizedAttribute",
       Call::copyParameterizedAttributeValue,
       kAXErrorParameterizedAttributeUnsupported,
       true,
       {}},
      {"listActions", Call::copyActionNames, noValue, false,
       [&](auto& e) { return empty(e.listActions()) && empty(e.listActionNames()); }},
      {"listActions", Call::copyActionNames, other, true, {}},
      {"describeAction", Call::copyActionDescription, actionUnsupported, false,
       [](auto& e) { return !e.describeAction(AXLayer::Action::press); }},
      {"describeAction", Call::copyActionDescription, noValue, false,
       [](auto& e) { return !e.describeAction("AXPress"); }},
      {"describeAction", Call::copyActionDescription, unsupported, true, {}},
      {"triggerAction", Call::performAction, actionUnsupported, true, {}},
      {"triggerAction", Call::performAction, noValue, true, {}},
      {"processID", Call::getPid, other, true, {}},
      {"hitTest", Call::copyElementAtPosition, noValue, false,
       [](auto& e) { return e.hitTest(110, 110) == nullptr; }},
      {"hitTest", Call::copyElementAtPosition, other, true, {}},
  };
  auto element = wrap(gain);
  // Makes one call for the named operation and drops its result; only whether it throws matters
  // here. The void casts give every branch the same return type, which the lambda's deduced type
  // requires, and FAIL() needs a function returning void. A new operation in the table needs a
  // branch here if any of its rows throws.
  auto run = [&](const CodeRule& rule) {
    const UIElement& e = *element;
    std::string op = rule.operation;
    if (op == "writeAttribute") return e.writeAttribute(Attribute::value, 1.0);
    if (op == "readAttributeValues") return void(e.readAttributeValues({"AXValue"}));
    if (op == "readArrayAttribute") return void(e.readArrayAttribute(Attribute::children));
    if (op == "readArrayAttributeSlice") return void(e.readArrayAttributeSlice("AXChildren", 0, 1));
    if (op == "countAttributeValues") return void(e.countAttributeValues(Attribute::children));
    if (op == "triggerAction") return e.triggerAction(AXLayer::Action::press);
    if (op == "processID") return void(e.processID());
    if (op == "hitTest") return void(e.hitTest(0, 0));
    if (op == "readParameterizedAttribute") {
      return void(
          e.readParameterizedAttribute("AXStringForRangeParameterized", PlatformObject::number(1)));
    }
    if (op == "describeAction") return void(e.describeAction("AXPress"));
    if (op == "readAttribute") return void(e.readAttribute(Attribute::value));
    if (op == "isAttributeWritable") return void(e.isAttributeWritable(Attribute::value));
    if (op == "supportsAttribute") return void(e.supportsAttribute(Attribute::value));
    if (op == "listAttributes") return void(e.listAttributes());
    if (op == "listParameterizedAttributes") return void(e.listParameterizedAttributeNames());
    if (op == "listActions") return void(e.listActionNames());
    FAIL() << "no such operation " << op;
  };
  for (const auto& rule : rules) {
    SCOPED_TRACE(fmt::format("{} answered {}", rule.operation, AXError(rule.code)));
    // Injected without a count, a failure stays in force, and some quiet checks call the platform
    // twice. It therefore has to be cleared before the next row, or it would leak into that row's
    // calls.
    s.clearFailures();
    s.injectFailure(rule.call, rule.code, gain);
    if (rule.thrown) {
      try {
        run(rule);
        ADD_FAILURE() << "not thrown";
      } catch (const AXError& e) {
        EXPECT_EQ(e.code(), rule.code);
      }
    } else {
      EXPECT_TRUE(rule.quietAnswerHolds(*element));
    }
  }
}

// A typed read gives nullopt when the value is of another type or does not fit the requested one;
// it neither converts nor throws. With -3.5, double and float succeed, while int fails because of
// the fraction.
TEST_F(UIElementTest, TypedReadsHandOverOnlyTheTypeTheValueHas) {
  auto field = wrap(gain);
  EXPECT_EQ(field->readAttribute<double>(Attribute::value), -3.5);
  EXPECT_EQ(field->readAttribute<float>(Attribute::value), -3.5f);
  EXPECT_EQ(field->readAttribute<std::string>(Attribute::value), std::nullopt)
      << "a number never reads as text";
  EXPECT_EQ(field->readAttribute<int>(Attribute::value), std::nullopt) << "not a whole number";
  EXPECT_EQ(field->readAttribute<std::string>(Attribute::role), "AXTextField");
  EXPECT_EQ(wrap(label)->readAttribute<double>(Attribute::value), std::nullopt)
      << "text never reads as a number";
  EXPECT_EQ(wrap(label)->readAttribute<bool>("AXValue"), std::nullopt);

  s.setAttribute(gain, "AXValue", Value::number(7));
  EXPECT_EQ(field->readAttribute<int64_t>(Attribute::value), 7);
  EXPECT_EQ(field->readAttribute<uint8_t>(Attribute::value), 7);
  // uint8_t ends at 255, so 300 must give nullopt and not wrap round to 44.
  s.setAttribute(gain, "AXValue", Value::number(300));
  EXPECT_EQ(field->readAttribute<uint8_t>(Attribute::value), std::nullopt) << "out of range";

  auto parent = field->readAttribute<UIElementRef>(Attribute::parent);
  // Two layers can be empty: the optional, when the read finds no element, and the reference
  // inside it. Both are checked before the double dereference below.
  ASSERT_TRUE(parent && *parent);
  EXPECT_EQ(**parent, *wrap(group));
  EXPECT_EQ(field->readAttribute<UIElementRef>(Attribute::value), std::nullopt);
  EXPECT_EQ(field->readAttribute<Point>(Attribute::position), (Point{100, 100}));
  EXPECT_EQ(field->readAttribute<Size>("AXSize"), (Size{80, 20}));
  // Without a type argument the read returns the decoded value as it is, here the 300 set above.
  EXPECT_EQ(field->readAttribute(Attribute::value), AttributeValue(300));
}

TEST_F(UIElementTest, DecodingTurnsElementsAndBoxesIntoTheirValues) {
  // The application's own element is used on purpose, since it is the case where decoding might be
  // expected to produce an Application.
  auto decoded = UIElement::decodeValue(Value::element(appElement));
  ASSERT_EQ(decoded.kind(), AttributeValue::Kind::element);
  const UIElementRef& element = *decoded.asElement();
  EXPECT_EQ(dynamic_cast<Application*>(element.get()), nullptr) << "always the plain class";
  EXPECT_EQ(element->element(), appElement);
  EXPECT_EQ(element->messagingTimeout(), 0);

  EXPECT_EQ(UIElement::decodeValue(Value::point(1, 2)).as<Point>(), (Point{1, 2}));
  EXPECT_EQ(UIElement::decodeValue(Value::size(3, 4)).as<Size>(), (Size{3, 4}));
  EXPECT_EQ(UIElement::decodeValue(Value::rect(1, 2, 3, 4)).as<Rect>(), (Rect{1, 2, 3, 4}));
  EXPECT_EQ(UIElement::decodeValue(Value::range(5, 6)).as<Range>(), (Range{5, 6}));
  EXPECT_EQ(UIElement::decodeValue(Value::error(-25204)).as<AXError>(), AXError(-25204));
  // Values with no case of their own, such as URLs and null, stay reachable through asObject().
  EXPECT_EQ(UIElement::decodeValue(Value::url("file:///a")).asObject()->asURL()->text, "file:///a");
  EXPECT_TRUE(UIElement::decodeValue(Value::null()).asObject()->isNull());
}

// Each write is checked by reading back the value the platform stored. The same attribute takes a
// number, text, elements, geometry and a boolean in turn, so the wrapper does not hold a write to
// the type of the previous value.
TEST_F(UIElementTest, WritesEncodeElementsAndGeometryAsThePlatformExpects) {
  auto field = wrap(gain);
  field->writeAttribute(Attribute::value, -1.5);
  EXPECT_EQ(s.attribute(gain, "AXValue"), Value::number(-1.5));
  // A string literal has to arrive as text. A const char* also converts to bool by a built-in
  // conversion, so a changed overload set could store a boolean here without a compile error.
  field->writeAttribute("AXValue", "0.0 dB");
  EXPECT_EQ(s.attribute(gain, "AXValue"), Value::text("0.0 dB"));
  field->writeAttribute(Attribute::value, wrap(window));
  EXPECT_EQ(s.attribute(gain, "AXValue"), Value::element(window));
  // An Application goes in as the element it wraps, with nothing left of its class.
  field->writeAttribute(Attribute::value, Application::withKnownPid(42));
  EXPECT_EQ(s.attribute(gain, "AXValue"), Value::element(appElement));
  field->writeAttribute(Attribute::value, Size{10, 20});
  EXPECT_EQ(s.attribute(gain, "AXValue"), Value::size(10, 20));
  field->writeAttribute(Attribute::value, Range{2, 3});
  EXPECT_EQ(s.attribute(gain, "AXValue"), Value::range(2, 3));
  // Must be stored as a boolean and not as the number 1.
  field->writeAttribute(Attribute::value, true);
  EXPECT_EQ(s.attribute(gain, "AXValue"), Value::boolean(true));

  EXPECT_TRUE(field->isAttributeWritable(Attribute::value));
  EXPECT_FALSE(wrap(label)->isAttributeWritable(Attribute::value));
  // The refusal comes as an exception carrying the platform's code, so a caller that does not want
  // it has to ask isAttributeWritable() first.
  try {
    wrap(label)->writeAttribute(Attribute::value, "x");
    ADD_FAILURE() << "a value that is not settable cannot be written";
  } catch (const AXError& e) {
    EXPECT_EQ(e, kAXErrorAttributeUnsupported);
  }
}

TEST_F(UIElementTest, ReadingSeveralAttributesKeepsOnlyThoseWithAValue) {
  // Gives two different reasons for a gap: AXDescription is present without a value, and AXHelp is
  // not there at all. Both must vanish from the result instead of showing up as empty entries.
  s.setNoValue(gain, "AXDescription");
  auto field = wrap(gain);
  auto values = field->readAttributes(Attribute::role, Attribute::description, Attribute::help,
                                      Attribute::value);
  EXPECT_THAT(values, ElementsAre(Pair(Attribute::role, AttributeValue("AXTextField")),
                                  Pair(Attribute::value, AttributeValue(-3.5))));

  // AXValue is asked for twice but appears once in the result, and the unknown name is left out
  // without an error.
  auto byName = field->readAttributes(std::vector<std::string>{"AXValue", "AXNoSuch", "AXValue"});
  EXPECT_THAT(byName, ElementsAre(Pair("AXValue", AttributeValue(-3.5))));

  // The lower-level read keeps one entry per requested name and puts an error value where the
  // attribute could not be read. readAttributes() is the form that filters such entries out.
  EXPECT_THAT(field->readAttributeValues({"AXRole", "AXHelp"}),
              ElementsAre(Value::text("AXTextField"), Value::error(kAXErrorAttributeUnsupported)));

  // The failure is tied to AXHelp alone. Unsupported would merely drop that entry, as seen above,
  // but any code outside the quiet ones must fail the whole read, even though AXRole has a value.
  s.injectFailure(Call::copyMultipleAttributeValues, kAXErrorCannotComplete, gain, "AXHelp");
  try {
    field->readAttributes({Attribute::role, Attribute::help});
    ADD_FAILURE() << "an entry that failed otherwise fails the read";
  } catch (const AXError& e) {
    EXPECT_EQ(e, kAXErrorCannotComplete);
  }
}

TEST_F(UIElementTest, ASeveralAttributeAnswerShorterThanTheRequestIsNotOverrun) {
  // Three names are requested and one value comes back. Pairing names with values must stop at the
  // shorter list, which leaves only the role; indexing by the request would read past the answer.
  s.limitMultipleAttributeValues(1);
  auto values = wrap(gain)->readAttributes({Attribute::role, Attribute::value, Attribute::title});
  EXPECT_THAT(values, ElementsAre(Pair(Attribute::role, AttributeValue("AXTextField"))));
}

TEST_F(UIElementTest, ArrayReadsDecodeEachEntryAndRejectWhatIsNoArrayOfTheType) {
  auto container = wrap(group);
  auto children = container->readArrayAttribute<UIElementRef>(Attribute::children);
  ASSERT_TRUE(children);
  ASSERT_EQ(children->size(), 2u);
  EXPECT_EQ(*(*children)[0], *wrap(gain));
  EXPECT_EQ(*(*children)[1], *wrap(label));
  EXPECT_EQ(container->readArrayAttribute("AXChildren")->size(), 2u);

  // Start 1 and count 5 reach past the two children, so the slice is cut to the one entry that
  // exists.
  auto slice = container->readArrayAttributeSlice<UIElementRef>(Attribute::children, 1, 5);
  ASSERT_TRUE(slice);
  ASSERT_EQ(slice->size(), 1u);
  EXPECT_EQ(*slice->front(), *wrap(label));
  // A count as large as the type allows reads to the end.
  for (int64_t start : {int64_t{0}, int64_t{1}, int64_t{2}, std::numeric_limits<int64_t>::max()}) {
    // Start plus count would overflow int64_t from start 1 onwards, so the end must not be
    // computed that way. The expected sizes are 2, 1, 0 and 0; a start at or past the end gives an
    // empty list, not nullopt.
    auto rest = container->readArrayAttributeSlice<UIElementRef>(
        Attribute::children, start, std::numeric_limits<int64_t>::max());
    ASSERT_TRUE(rest) << start;
    EXPECT_EQ(rest->size(), static_cast<size_t>(2 - std::min<int64_t>(start, 2))) << start;
  }
  EXPECT_EQ(container->countAttributeValues(Attribute::children), 2);
  // The role is a single text value, so there is nothing to count and the answer is nullopt, not 1
  // or 0.
  EXPECT_EQ(container->countAttributeValues(Attribute::role), std::nullopt);

  // Reading something that is not an array of the requested type throws, unlike a mismatched
  // single value, which reads as nullopt.
  auto expectIllegal = [](auto&& read) {
    try {
      read();
      ADD_FAILURE() << "not thrown";
    } catch (const AXError& e) {
      EXPECT_EQ(e, kAXErrorIllegalArgument);
    }
  };
  expectIllegal([&] { container->readArrayAttribute(Attribute::role); });
  // A mixed array: entry 0 is an element and entry 1 is text. One wrong entry rejects the whole
  // typed read; the bad entry is not skipped.
  s.setAttribute(group, "AXRows", Value::array({Value::element(gain), Value::text("row")}));
  expectIllegal([&] { container->readArrayAttribute<UIElementRef>("AXRows"); });
  expectIllegal([&] { container->readArrayAttributeSlice<UIElementRef>("AXRows", 0, 2); });
  EXPECT_EQ(container->readArrayAttribute("AXRows")->size(), 2u) << "any value takes both";
  // Only the entries inside the slice are checked. Count 1 stops before the text, so the same
  // array that failed above now reads.
  EXPECT_EQ(container->readArrayAttributeSlice<UIElementRef>("AXRows", 0, 1)->size(), 1u);
}

// The typed lists leave out names that have no enum case, while the name lists return them
// unchanged. Code that must see custom attributes or actions has to use the name lists.
TEST_F(UIElementTest, ListsMapNamesToCasesInThePlatformsOrder) {
  s.setAttribute(gain, "AXCustomThing", Value::number(1));
  s.addAction(gain, "AXPress", "press");
  s.addAction(gain, "AXCustomAction", "custom");
  s.addAction(gain, "AXIncrement", "increment");
  // An empty handler is enough, since these attributes are listed here and never read.
  s.setParameterizedAttribute(gain, "AXStringForRangeParameterized", {});
  s.setParameterizedAttribute(gain, "AXCustomParameterized", {});
  auto field = wrap(gain);

  // Has to exist before listAttributes(), which prints the unknown name while it builds its
  // result.
  platform::log::LogCapture capture;
  auto attributes = field->listAttributes();
  EXPECT_THAT(capture.messages(platform::log::Channel::standardOutput),
              ElementsAre("Unrecognized attribute: AXCustomThing"));
  EXPECT_THAT(attributes,
              ElementsAre(Attribute::role, Attribute::value, Attribute::parent, Attribute::children,
                          Attribute::position, Attribute::size, Attribute::frame));
  EXPECT_THAT(field->listAttributeNames(), ::testing::Contains("AXCustomThing"));

  // Drops the line printed for AXCustomThing, so the emptiness check at the end covers only the
  // action and parameterized lists.
  capture.clear();
  EXPECT_THAT(field->listActions(),
              ElementsAre(AXLayer::Action::press, AXLayer::Action::increment));
  EXPECT_THAT(field->listActionNames(), ElementsAre("AXPress", "AXCustomAction", "AXIncrement"));
  EXPECT_THAT(field->listParameterizedAttributes(),
              ElementsAre(Attribute::stringForRangeParameterized));
  EXPECT_THAT(capture.entries(), IsEmpty()) << "only unknown plain attributes are printed";
}

TEST_F(UIElementTest, ActionsAreDescribedAndPerformedByTheOwner) {
  int presses = 0;
  // The handler's return value becomes the result code of the action, and the counter proves that
  // it ran.
  s.addAction(gain, "AXPress", "press the field", [&](const platform::ax::Element&) {
    ++presses;
    return kAXErrorSuccess;
  });
  auto field = wrap(gain);
  EXPECT_EQ(field->describeAction(AXLayer::Action::press), "press the field");
  // An action the element does not offer has no description, but triggering it, as at the end of
  // this test, throws.
  EXPECT_EQ(field->describeAction(AXLayer::Action::cancel), std::nullopt);
  field->triggerAction(AXLayer::Action::press);
  // The enum form and the name form must reach the same handler, which makes the count 2.
  field->triggerAction("AXPress");
  EXPECT_EQ(presses, 2);
  EXPECT_THROW(field->triggerAction(AXLayer::Action::cancel), AXError);
}

TEST_F(UIElementTest, ParameterizedReadsPassTheParameterAndConvertTheAnswer) {
  // The handler builds its answer from the parameter, so the result shows that the parameter
  // arrived intact: a range of length 3 gives three letters. Any other kind of parameter is
  // refused with a code.
  s.setParameterizedAttribute(
      gain, "AXStringForRangeParameterized",
      [](const platform::ax::Element&, const Value& parameter, Value& result) {
        const auto* range = parameter.asRange();
        if (!range) return kAXErrorIllegalArgument;
        result = Value::text(std::string(range->length, 'x'));
        return kAXErrorSuccess;
      });
  auto field = wrap(gain);
  EXPECT_EQ(field->readParameterizedAttribute<std::string>(Attribute::stringForRangeParameterized,
                                                           Value::range(0, 3)),
            "xxx");
  // The read itself succeeds, but its answer is text, so asking for a double gives nullopt as with
  // plain attributes.
  EXPECT_EQ(field->readParameterizedAttribute<double>("AXStringForRangeParameterized",
                                                      Value::range(0, 3)),
            std::nullopt);
  // A number is not a range, so the handler's error code comes back to the caller as an AXError.
  EXPECT_THROW(field->readParameterizedAttribute("AXStringForRangeParameterized", Value::number(3)),
               AXError);
}

TEST_F(UIElementTest, HitTestFindsTheDeepestElementAsAPlainWrapper) {
  auto app = Application::withKnownPid(42);
  // gain starts at (100, 100) and measures 80 by 20, so it spans x 100 to 180 and y 100 to 120 and
  // contains (110, 110). Its ancestors must not be returned in its place.
  auto hit = app->hitTest(110, 110);
  ASSERT_TRUE(hit);
  EXPECT_EQ(*hit, *wrap(gain));
  EXPECT_EQ(dynamic_cast<Application*>(hit.get()), nullptr);
  EXPECT_EQ(*wrap(window)->hitTest(5, 5), *wrap(window));
  // A point outside everything gives a null reference and does not throw, so callers must check
  // the result before using it.
  EXPECT_EQ(app->hitTest(5000, 5000), nullptr);
  EXPECT_EQ(app->processID(), 42);
}

// The wrapper keeps its own copy of the timeout and also passes it to the platform. The copy is
// what messagingTimeout() returns, so the two are checked separately.
TEST_F(UIElementTest, MessagingTimeoutIsClampedAppliedAndFatalOnlyForUnexpectedCodes) {
  auto field = wrap(gain);
  EXPECT_EQ(field->messagingTimeout(), 0);
  EXPECT_EQ(s.messagingTimeout(gain), std::nullopt) << "constructing applies nothing";
  // Negative values are raised to 0, and that 0 is really sent: the platform's record changes from
  // nothing to 0.
  field->setMessagingTimeout(-1);
  EXPECT_EQ(field->messagingTimeout(), 0);
  EXPECT_EQ(s.messagingTimeout(gain), 0.0f);
  field->setMessagingTimeout(field->messagingTimeout() + 2.5f);
  EXPECT_EQ(s.messagingTimeout(gain), 2.5f);

  // The trailing 1 uses the failure up on the next call. The new value is kept although the
  // platform refused it.
  s.injectFailure(Call::setMessagingTimeout, kAXErrorInvalidUIElement, gain, {}, 1);
  field->setMessagingTimeout(4);
  EXPECT_EQ(field->messagingTimeout(), 4) << "a gone element is accepted silently";

  // Values that are not finite are rejected before the clamping, otherwise negative infinity would
  // quietly become 0. The stored timeout must still be 4 after each attempt.
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                    -std::numeric_limits<float>::infinity()}) {
    try {
      field->setMessagingTimeout(bad);
      ADD_FAILURE() << bad << " accepted";
    } catch (const AXError& e) {
      EXPECT_EQ(e, kAXErrorIllegalArgument) << bad;
    }
    EXPECT_EQ(field->messagingTimeout(), 4) << bad;
  }

  platform::ThrowingFatalErrors fatal;
  // Any other failure code ends in a fatal stop and not an AXError, so callers cannot catch it in
  // normal use; the object above makes it catchable here.
  s.injectFailure(Call::setMessagingTimeout, kAXErrorFailure, gain, {}, 1);
  try {
    field->setMessagingTimeout(1);
    ADD_FAILURE() << "no fatal stop";
  } catch (const platform::FatalErrorException& e) {
    EXPECT_STREQ(e.what(), "Unexpected error setting messaging timeout: AXError.Failure");
  }
}

// The quoted detail depends on the role: the title for a window, the bundle identifier for an
// application, and the element's own description otherwise. Building the text must not throw, even
// when the role cannot be read or the element is gone.
TEST_F(UIElementTest, DescriptionNamesRoleDetailAndProcess) {
  EXPECT_EQ(wrap(window)->description(), "<AXWindow \"Song - Tracks\" (pid=42)>");
  EXPECT_EQ(Application::withKnownPid(42)->description(),
            "<AXApplication \"com.example.song\" (pid=42)>");
  EXPECT_EQ(wrap(group)->description(), "<AXGroup \"" + group.description() + "\" (pid=42)>");
  EXPECT_EQ(fmt::format("{}", *wrap(label)), wrap(label)->description());

  // A window without a title keeps the empty quotes and does not fall back to the element's
  // description.
  auto untitled = s.createElement(appElement, "AXWindow");
  EXPECT_EQ(wrap(untitled)->description(), "<AXWindow \"\" (pid=42)>");

  // The role is readable but has no enum case, which is reported differently from the failed role
  // read that follows.
  s.setAttribute(group, "AXRole", Value::text("AXSomethingNew"));
  EXPECT_EQ(wrap(group)->description(),
            "<UIElementNoRole \"" + group.description() + "\" (pid=42)>");

  // Only the role read fails here, so the process id can still be shown.
  s.injectFailure(Call::copyAttributeValue, kAXErrorCannotComplete, label, "AXRole");
  EXPECT_EQ(wrap(label)->description(),
            "<UnknownUIElement \"" + label.description() + "\" (pid=42)>");

  // An application the workspace does not know has no bundle identifier.
  s.addProcess(77);
  EXPECT_EQ(Application::withKnownPid(77)->description(), "<AXApplication \"\" (pid=77)>");

  // With the element gone even the process id is unavailable, and question marks take its place.
  // The backslash in the expected text keeps two question marks and a closing parenthesis from
  // forming a trigraph, which older C++ modes read as a square bracket.
  s.destroyElement(gain);
  EXPECT_EQ(wrap(gain)->description(),
            "<InvalidUIElement \"" + gain.description() + "\" (pid=?\?)>");
}

TEST_F(UIElementTest, RoleSubroleAndSummary) {
  s.setAttribute(window, "AXSubrole", Value::text("AXStandardWindow"));
  EXPECT_EQ(wrap(window)->role(), Role::window);
  EXPECT_EQ(wrap(window)->subrole(), Subrole::standardWindow);
  EXPECT_EQ(wrap(gain)->subrole(), std::nullopt);

  std::string summary = wrap(window)->attributeSummary();
  EXPECT_THAT(summary, HasSubstr("AXTitle: \"Song - Tracks\""));
  EXPECT_THAT(summary, HasSubstr("AXSubrole: \"AXStandardWindow\""));
  // The two calls below treat a gone element differently: the summary, meant for reading, answers
  // with a fixed word, while role() throws.
  s.destroyElement(window);
  EXPECT_EQ(wrap(window)->attributeSummary(), "InvalidUIElement");
  EXPECT_THROW(wrap(window)->role(), AXError);
}

// Equality follows the wrapped element, so an Application and a plain wrapper of the same element
// are equal. Values holding such wrappers compare the same way, by element and not by pointer.
TEST_F(UIElementTest, WrappersOfTheSameElementAreEqual) {
  EXPECT_EQ(*wrap(gain), *wrap(gain));
  EXPECT_NE(*wrap(gain), *wrap(label));
  EXPECT_EQ(*Application::withKnownPid(42), *wrap(appElement)) << "the class does not matter";
  EXPECT_EQ(AttributeValue(wrap(gain)), AttributeValue(wrap(gain)));
}

TEST_F(UIElementTest, TrustQueryPassesThePromptFlag) {
  EXPECT_TRUE(queryAccessibilityTrust(true));
  s.setProcessTrusted(false);
  EXPECT_FALSE(UIElement::queryAccessibilityTrust(false));
  // Still 0 although the first call asked for a prompt: trust was granted then, and the second
  // call asked for none. Only an untrusted process together with the flag raises the count, as the
  // last two checks show.
  EXPECT_EQ(s.trustPromptCount(), 0);
  EXPECT_FALSE(queryAccessibilityTrust(true));
  EXPECT_EQ(s.trustPromptCount(), 1);
}

}  // namespace
