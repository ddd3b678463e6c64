// The script engine against a small scriptable application of the test's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "platform/foundation/AppleScript.h"

namespace {

using namespace platform::foundation;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A tree of named things, each with a class, properties and children.
class Thing : public ScriptObject, public std::enable_shared_from_this<Thing> {
 public:
  // A "name" entry in properties would never be read, because property() answers that word from
  // name_ before it looks in the map.
  Thing(std::string cls, std::string name, std::map<std::string, ScriptValue> properties = {})
      : cls_(std::move(cls)), name_(std::move(name)), properties_(std::move(properties)) {}

  // Hands the child back so that calls can be chained: SetUp adds the box "inner" to B and then
  // the knob "deep" to what add returned. The parent shares ownership of the child, while the
  // child keeps a bare pointer upwards, so a parent must outlive any use of its children's
  // specifier() or remove().
  std::shared_ptr<Thing> add(std::shared_ptr<Thing> child) {
    std::lock_guard lock(mutex_);
    child->parent_ = this;
    children_.push_back(child);
    return child;
  }

  // Looks at direct children only, in the order they were added, which is the order that indices
  // in a script count by. The class "thing" matches children of whatever class, and no match gives
  // an empty list, not an error.
  std::vector<ScriptObjectPtr> elements(const std::string& className) override {
    std::lock_guard lock(mutex_);
    std::vector<ScriptObjectPtr> out;
    for (auto& child : children_)
      if (className == "thing" || child->cls_ == className) out.push_back(child);
    return out;
  }
  ScriptValue property(const std::string& name) override {
    std::lock_guard lock(mutex_);
    if (name == "name") return ScriptValue(name_);
    auto found = properties_.find(name);
    if (found == properties_.end()) return ScriptObject::property(name);
    return found->second;
  }
  void setProperty(const std::string& name, const ScriptValue& value) override {
    std::lock_guard lock(mutex_);
    if (name != "value") ScriptObject::setProperty(name, value);
    properties_[name] = value;
  }
  // Counts the call whatever the command is, and builds the answer from the word itself: "click"
  // on k1 gives "clicked k1". Tests read the count through clicks() to prove that a statement ran.
  ScriptValue perform(const std::string& command) override {
    std::lock_guard lock(mutex_);
    clicks_++;
    return ScriptValue(command + "ed " + name_);
  }
  // The list being changed belongs to the parent, so the parent's mutex is taken, not this
  // object's own. The child is found by identity, so a sibling of the same name stays. Needs a
  // parent, which the root of a tree lacks.
  void remove() override {
    std::lock_guard lock(parent_->mutex_);
    std::erase_if(parent_->children_, [&](auto& c) { return c.get() == this; });
  }
  // Only the "name" label is used, the last one if there are several; others, such as the path of
  // a login item, are dropped, and without a name the object is called "new". No lock is taken
  // here because add() takes mutex_, which is not recursive, so holding it already would deadlock.
  ScriptObjectPtr make(const std::string& className, const ScriptValue::Record& props) override {
    const ScriptValue* name = nullptr;
    for (auto& [label, value] : props)
      if (label == "name") name = &value;
    auto made = std::make_shared<Thing>(className, name ? name->text() : "new");
    return add(made);
  }
  // Builds the text from the inside out by asking each parent in turn, for example: knob "k1" of
  // box "A" of application "Test Events". Error messages are compared with this wording.
  std::string specifier() const override {
    std::string me = cls_ + " \"" + name_ + "\"";
    return parent_ ? me + " of " + parent_->specifier() : me;
  }
  std::string applicationName() const override { return "Test Events"; }

  int clicks() const {
    std::lock_guard lock(mutex_);
    return clicks_;
  }
  ScriptValue value() { return property("value"); }

 private:
  std::string cls_, name_;
  std::map<std::string, ScriptValue> properties_;
  std::vector<std::shared_ptr<Thing>> children_;
  // Not owning, so that parent and child do not keep each other alive. Null at the root, where
  // specifier() stops.
  Thing* parent_ = nullptr;
  int clicks_ = 0;
  // Each object guards its own children, properties and click count, which scripts on two threads
  // reach at once. Mutable because clicks() is const and still has to lock.
  mutable std::mutex mutex_;
};

// The application itself holds nothing but a root Thing and passes element lookups and "make" on
// to it. Tests reach root_ directly to build the tree, or to replace it.
class TestEvents : public ScriptableApplication {
 public:
  TestEvents() : root_(std::make_shared<Thing>("application", "Test Events")) {}
  // Class names, then property names, then commands. These words are terms only inside a tell
  // block for this application, and a class name may have two words, as "login item" does.
  ScriptTerminology terminology() const override {
    return {{"box", "knob", "thing", "login item"},
            {"name", "value", "description", "path", "main"},
            {"click"}};
  }
  std::vector<ScriptObjectPtr> elements(const std::string& c) override {
    return root_->elements(c);
  }
  ScriptObjectPtr make(const std::string& c, const ScriptValue::Record& p) override {
    return root_->make(c, p);
  }
  std::string specifier() const override { return "application \"Test Events\""; }
  std::string applicationName() const override { return "Test Events"; }
  std::shared_ptr<Thing> root_;
};

struct Outcome {
  std::optional<AppleEventDescriptor> result;
  std::optional<AppleScriptErrorInfo> error;
};

// A source with a syntax error still gives a script object here; its error comes out of the
// execution, in out.error, like a runtime error. That is why one helper serves both kinds of test.
Outcome run(const std::string& source) {
  Outcome out;
  auto script = NSAppleScript::initWithSource(source);
  EXPECT_TRUE(script);
  out.result = script->executeAndReturnError(&out.error);
  return out;
}

std::string text(const std::string& source) {
  Outcome out = run(source);
  // The message is evaluated only when the check fails, which is just when there is an error to
  // describe.
  EXPECT_FALSE(out.error) << out.error->description();
  return out.result && out.result->stringValue() ? *out.result->stringValue() : "<none>";
}

class AppleScriptEngine : public ::testing::Test {
 protected:
  // The gaps are deliberate test data: box B has no "main", box A no "description" and k2 no
  // "value", so filters meet elements that lack the property they ask for. B's description is the
  // text "main", which is also a property name.
  void SetUp() override {
    app = std::make_shared<TestEvents>();
    // box "A" { knob "k1" {value 1, description "Mute"}, knob "k2" {description "Solo"} }
    // box "B" { box "inner" { knob "deep" } }
    auto a = app->root_->add(std::make_shared<Thing>(
        "box", "A", std::map<std::string, ScriptValue>{{"main", ScriptValue(false)}}));
    k1 = a->add(std::make_shared<Thing>(
        "knob", "k1",
        std::map<std::string, ScriptValue>{{"value", ScriptValue(1)}, {"description", "Mute"}}));
    k2 = a->add(std::make_shared<Thing>(
        "knob", "k2", std::map<std::string, ScriptValue>{{"description", "Solo"}}));
    auto b = app->root_->add(std::make_shared<Thing>(
        "box", "B", std::map<std::string, ScriptValue>{{"description", "main"}}));
    b->add(std::make_shared<Thing>("box", "inner"))->add(std::make_shared<Thing>("knob", "deep"));
    registerScriptableApplication("Test Events", app);
  }
  void TearDown() override { registerScriptableApplication("Test Events", nullptr); }

  std::shared_ptr<TestEvents> app;
  std::shared_ptr<Thing> k1, k2;
};

// Indices start at 1, and -1 is the last element. A whose clause filters before the index counts:
// among the knobs of A whose description is not "Mute", knob 1 is k2. "box 1 of box 2" is "inner",
// since only direct children count.
TEST_F(AppleScriptEngine, ResolvesReferencesByIndexOrdinalNameAndWhose) {
  struct Case {
    const char* expression;
    const char* expected;
  } cases[] = {
      {"name of knob 2 of box 1", "k2"},
      {"name of 1st knob of box \"A\"", "k1"},
      {"name of last knob of first box", "k2"},
      {"name of knob -1 of box 1", "k2"},
      {"the name of knob 1 of box 1 of box 2", "deep"},
      {"name of (1st knob of box 1 whose description is \"Solo\")", "k2"},
      {"name of 1st box whose description is \"main\"", "B"},
      {"name of knob 1 of box 1 whose description is not \"Mute\"", "k2"},
      {"description of knob \"k1\" of box \"A\"", "Mute"},
      {"value of knob 1 of box 1", "1"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(text(std::string("tell application \"Test Events\" to get ") + c.expression),
              c.expected)
        << c.expression;
}

TEST_F(AppleScriptEngine, EveryAndPropertiesOfAListGiveLists) {
  Outcome out = run("tell application \"Test Events\" to get the name of every knob of box 1");
  ASSERT_TRUE(out.result);
  EXPECT_EQ(out.result->description(), "<NSAppleEventDescriptor: [ \"k1\", \"k2\" ]>");
  EXPECT_FALSE(out.result->stringValue());
  // The knob "deep" sits one level further down, in "inner", so box 2 has no knob of its own. With
  // "every" that is an empty list rather than an error.
  out = run("tell application \"Test Events\" to get every knob of box 2");
  EXPECT_EQ(out.result->description(), "<NSAppleEventDescriptor: [ ]>");
}

// knobNr is 2, so the first click goes to k2, and the filter on value 1 sends the second to k1.
// That click has to come before the last tell, which sets the value of k1 to 7. There, "exists"
// without an object asks about the target of the tell.
TEST_F(AppleScriptEngine, VariablesTellTargetsAndCommands) {
  const char* source = R"(set answer to "none"
tell application "Test Events"
    set theBox to box "A"
    tell theBox
        set knobNr to 2
        click knob knobNr
        set answer to name of knob knobNr
        click (1st knob whose value is 1)
    end tell
    tell knob 1 of theBox to if exists then set value to 7
end tell
return answer)";
  EXPECT_EQ(text(source), "k2");
  EXPECT_EQ(k1->clicks(), 1);
  EXPECT_EQ(k2->clicks(), 1);
  EXPECT_TRUE(k1->value().equals(ScriptValue(7)));
}

// Box 3 does not exist, so the first try skips the assignment after it. In the nested try the
// inner handler stores the message, the script goes on after the inner "end try", clicks k1 and
// returns from inside the outer try, reaching neither "outer" nor the last line. The handler's
// message lacks the "got an error" prefix.
TEST_F(AppleScriptEngine, TryCatchesRuntimeErrorsAndReturnLeavesAtOnce) {
  const char* source = R"(set result to "start"
tell application "Test Events"
    try
        set x to name of box 3
        set result to "unreachable"
    end try
    try
        set y to description of knob 2 of box 1
        try
            set z to description of knob 9 of box 1
        on error message
            set result to message
        end try
        click knob 1 of box 1
        return result
    on error
        return "outer"
    end try
end tell
return "not here")";
  EXPECT_EQ(text(source),
            "Can't get knob 9 of box \"A\" of application \"Test Events\". Invalid index.");
  EXPECT_EQ(k1->clicks(), 1);
}

// A's main is false and B has none, so the filter leaves nothing and box 1 of it is an invalid
// index, not a complaint about B's missing property.
TEST_F(AppleScriptEngine, RuntimeErrorOutsideTryIsAnErrorDictionary) {
  const std::string source =
      "set a to 1\ntell application \"Test Events\"\n    set w to (1st box whose main is "
      "true)\nend tell";
  Outcome out = run(source);
  ASSERT_TRUE(out.error);
  EXPECT_FALSE(out.result);
  EXPECT_EQ(out.error->number, -1719);
  EXPECT_EQ(out.error->appName, "Test Events");
  EXPECT_EQ(out.error->briefMessage,
            "Can't get box 1 of application \"Test Events\" whose main is true. Invalid index.");
  EXPECT_EQ(out.error->message, "Test Events got an error: " + out.error->briefMessage);
  // The range covers the failing statement.
  EXPECT_EQ(source.substr(out.error->rangeLocation, out.error->rangeLength),
            "set w to (1st box whose main is true)");
  std::string line = out.error->description();
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_THAT(line, HasSubstr("NSAppleScriptErrorNumber = -1719;"));
  EXPECT_THAT(line, HasSubstr("NSAppleScriptErrorBriefMessage = \"Can't get box 1 of application "
                              "\\\"Test Events\\\" whose main is true. Invalid index.\""));

  // Outside a tell block no application is to blame, so the name stays empty.
  out = run("return undefinedThing");
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->number, -2753);
  EXPECT_EQ(out.error->appName, "");
}

// "before" is evaluated while the item is still there, hence true, and after the deletion the same
// question gives false. Asking whether knob 3 exists also gives false where reading it would raise
// an error.
TEST_F(AppleScriptEngine, ExistsAndMakeAndDelete) {
  const char* source = R"(tell application "Test Events"
    make new login item at end with properties {name:"Tool", path:"/x"}
    set before to exists login item "Tool"
    delete login item "Tool"
    return {before, exists login item "Tool", exists knob 3 of box 1}
end tell)";
  Outcome out = run(source);
  ASSERT_TRUE(out.result) << out.error->description();
  EXPECT_EQ(out.result->description(), "<NSAppleEventDescriptor: [ true, false, false ]>");
}

// A "set" yields the value it assigned. A bare "return" does give a result, a null descriptor
// without a string, so the test checks out.result before it looks inside.
TEST_F(AppleScriptEngine, ResultIsTheLastStatementOrNothing) {
  EXPECT_EQ(text("set a to \"x\"\nset b to 2.5"), "2.5");
  EXPECT_EQ(text("return 3"), "3");
  Outcome out = run("return");
  ASSERT_TRUE(out.result);
  EXPECT_FALSE(out.result->stringValue());
  EXPECT_EQ(out.result->description(), "<NSAppleEventDescriptor: null()>");
  EXPECT_EQ(text("-- a comment\nset s to \"a \\\"q\\\" \u00a0b\" -- trailing\nreturn s"),
            "a \"q\" \u00a0b");
}

TEST_F(AppleScriptEngine, AnythingOutsideTheSubsetIsACompileError) {
  const char* sources[] = {
      "display dialog \"hi\"",
      "repeat 3 times\nend repeat",
      "set x to \"unterminated",
      "tell application \"Test Events\"\nclick knob 1 of box 1",
      "set 3 to 4",
      "tell application \"Test Events\" to get name whose name is \"A\"",
      "tell application \"Test Events\" to get knob of box 1",
      "set x to 1 + 2",
      "try\nset x to 1\nend tell",
      "on run\nend run",
      "set x to knob 1",  // outside the tell block the words are not terms
      ("tell application \"Test Events\" to get name of knob 1 whose name is \"a\" whose name is "
       "\"b\""),
  };
  for (const char* source : sources) {
    // With an empty application the refusal has to come from the text alone, not from what the
    // tree holds.
    app->root_ = std::make_shared<Thing>("application", "Test Events");
    Outcome out = run(source);
    ASSERT_TRUE(out.error) << source;
    EXPECT_EQ(out.error->number, -2741) << source;
    EXPECT_FALSE(out.result) << source;
    auto script = NSAppleScript::initWithSource(source);
    EXPECT_FALSE(script->compileAndReturnError()) << source;
  }
}

// Each source nests one construct 20000 deep: parentheses, try, tell, "the", lists and "of". A
// parser that recursed without a limit could run out of stack on these. Fifty levels must still
// run, so a limit has to lie between the two.
TEST_F(AppleScriptEngine, DeepNestingIsACompileErrorAndModestNestingRuns) {
  auto repeated = [](std::string_view piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
  };
  const int deep = 20000;
  const std::string sources[] = {
      "return " + repeated("(", deep) + "1" + repeated(")", deep),
      repeated("try\n", deep) + "return 1\n" + repeated("end try\n", deep),
      repeated("tell application \"Test Events\"\n", deep) + repeated("end tell\n", deep),
      "return " + repeated("the ", deep) + "1",
      "return {" + repeated("{", deep) + repeated("}", deep) + "}",
      "tell application \"Test Events\" to get name" + repeated(" of knob 1", deep),
  };
  for (const std::string& source : sources) {
    Outcome out = run(source);
    ASSERT_TRUE(out.error) << source.substr(0, 40);
    EXPECT_EQ(out.error->number, -2741) << source.substr(0, 40);
  }

  Outcome out = run("return " + repeated("(", 50) + "7" + repeated(")", 50));
  ASSERT_FALSE(out.error);
  ASSERT_TRUE(out.result);
  out = run(repeated("try\n", 50) + "return 8\n" + repeated("end try\n", 50));
  ASSERT_FALSE(out.error);
  ASSERT_TRUE(out.result);
}

// "return 1" asks nothing of the application, so the unknown name does no harm; "get it" needs the
// application and fails.
TEST_F(AppleScriptEngine, AnUnknownApplicationIsNotRunning) {
  Outcome out = run("tell application \"Nowhere\" to return 1\n");
  ASSERT_FALSE(out.error);
  out = run("tell application \"Nowhere\"\nget it\nend tell");
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->number, -600);
}

// The byte 0xff cannot occur in UTF-8. Unlike a syntax error, this gives no script object at all.
TEST_F(AppleScriptEngine, SourceThatIsNotTextIsRefused) {
  EXPECT_FALSE(NSAppleScript::initWithSource("return \"\xff\""));
}

TEST_F(AppleScriptEngine, RecordsExecutionsAndInjectsFailures) {
  // The record outlives a single script, so earlier executions have to go before the exact list is
  // compared. The injected failure hits one execution only, and that one is recorded too.
  appleScriptEngine::clearExecutedSources();
  appleScriptEngine::failNextExecution(-1712, "AppleEvent timed out.");
  Outcome out = run("return 1");
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->number, -1712);
  EXPECT_EQ(text("return 2"), "2");
  EXPECT_THAT(appleScriptEngine::executedSources(), ElementsAre("return 1", "return 2"));

  // Only the latest thousand are kept.
  auto script = NSAppleScript::initWithSource("return 3");
  // Two sources are already recorded, so a thousand more push both out and the oldest one left is
  // "return 3". Running one script object again records its source each time.
  for (int i = 0; i < 1000; ++i) script->executeAndReturnError();
  auto sources = appleScriptEngine::executedSources();
  EXPECT_EQ(sources.size(), 1000u);
  EXPECT_EQ(sources.front(), "return 3");
}

TEST_F(AppleScriptEngine, OneScriptRunsOnTwoThreadsAtOnce) {
  auto script = NSAppleScript::initWithSource(R"(tell application "Test Events"
    set n to name of knob 2 of box 1
    click knob 1 of box 1
    return n
end tell)");
  // Each thread keeps its own error and result and shares only the script and the tree. Two
  // threads of 200 rounds give 400 clicks, read after both joins. A failed ASSERT ends just the
  // worker it is in.
  auto worker = [&] {
    for (int i = 0; i < 200; ++i) {
      std::optional<AppleScriptErrorInfo> error;
      auto result = script->executeAndReturnError(&error);
      ASSERT_TRUE(result);
      ASSERT_EQ(result->stringValue(), "k2");
    }
  };
  std::thread first(worker), second(worker);
  first.join();
  second.join();
  EXPECT_EQ(k1->clicks(), 400);
}

}  // namespace
