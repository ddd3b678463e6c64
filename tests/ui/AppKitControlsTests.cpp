// The user-interface stand-ins as a user drives them: controls send their
// action messages to their targets or along the responder chain, windows load
// once from their resources, popovers show and close around their content.
#include <gtest/gtest.h>

#include "platform/appkit/Application.h"
#include "platform/appkit/Button.h"
#include "platform/appkit/InterfaceResources.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/PopUpButton.h"
#include "platform/appkit/Popover.h"
#include "platform/appkit/StatusBar.h"
#include "platform/appkit/TextField.h"
#include "platform/appkit/UserDefaultsBinding.h"
#include "platform/appkit/WindowController.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/log/Fatal.h"
#include "platform/log/Log.h"

namespace platform::appkit {
namespace {

// A target that records the action messages it receives.
class Recorder : public Responder {
 public:
  Recorder() {
    addAction("act:", [this](Object* sender) { senders.push_back(sender); });
  }
  std::vector<Object*> senders;
};

TEST(AppKitControls, ClickingSendsTheActionOnlyWhileEnabledAndTogglesToggleButtons) {
  auto target = std::make_shared<Recorder>();
  auto button = std::make_shared<Button>();
  button->setTarget(target);
  button->setAction("act:");

  EXPECT_TRUE(button->performClick());
  EXPECT_EQ(button->state(), stateOff) << "a push button keeps its state";
  button->setButtonType(ButtonType::pushOnPushOff);
  button->performClick();
  EXPECT_EQ(button->state(), stateOn);
  button->performClick();
  EXPECT_EQ(button->state(), stateOff);
  ASSERT_EQ(target->senders.size(), 3u);
  EXPECT_EQ(target->senders[0], button.get());

  button->setEnabled(false);
  EXPECT_FALSE(button->performClick());
  EXPECT_EQ(button->state(), stateOff);
  EXPECT_EQ(target->senders.size(), 3u);
}

TEST(AppKitControls, TextFieldsReadTheNumberTheirTextBeginsWith) {
  const std::pair<const char*, double> cases[] = {
      {"75", 75},  {"0", 0},    {" -1.5e2dB", -150}, {"abc", 0},         {"", 0},       {".5", 0.5},
      {"12e", 12}, {"0x10", 0}, {"inf", 0},          {"+3.25 dB", 3.25}, {"1.2.3", 1.2},
      {"1e999", 0}, {"-1e999", 0}, {"nan", 0}};
  for (const auto& [text, value] : cases) EXPECT_EQ(leadingDouble(text), value) << text;

  auto target = std::make_shared<Recorder>();
  auto field = std::make_shared<TextField>();
  field->setTarget(target);
  field->setAction("act:");
  EXPECT_TRUE(field->enterText("42"));
  EXPECT_EQ(field->doubleValue(), 42);
  field->setEnabled(false);
  EXPECT_FALSE(field->enterText("7"));
  EXPECT_EQ(field->stringValue(), "42");
  EXPECT_EQ(target->senders.size(), 1u);
}

TEST(AppKitControls, PopUpListsEachTitleOnceAndSelectsTheFirstItemAdded) {
  auto popUp = std::make_shared<PopUpButton>();
  EXPECT_EQ(popUp->titleOfSelectedItem(), std::nullopt);
  popUp->addItemsWithTitles({"-", "Keys", "Pads", "Keys"});
  EXPECT_EQ(popUp->itemTitles(), (std::vector<std::string>{"-", "Pads", "Keys"}));
  EXPECT_EQ(popUp->titleOfSelectedItem(), "-");
  popUp->selectItemWithTitle("Pads");
  popUp->selectItemWithTitle("Gone");
  EXPECT_EQ(popUp->titleOfSelectedItem(), "Pads");

  auto target = std::make_shared<Recorder>();
  popUp->setTarget(target);
  popUp->setAction("act:");
  EXPECT_TRUE(popUp->chooseItemWithTitle("Keys"));
  EXPECT_EQ(popUp->indexOfSelectedItem(), 2);
  EXPECT_FALSE(popUp->chooseItem(3));
  EXPECT_EQ(target->senders.size(), 1u);
  popUp->removeAllItems();
  EXPECT_EQ(popUp->indexOfSelectedItem(), -1);
}

// A target whose action reads the setting, to see that the binding stored it
// first.
class SettingReader : public Responder {
 public:
  explicit SettingReader(std::string key) : key_(std::move(key)) {
    addAction("act:", [this](Object*) {
      seen.push_back(foundation::UserDefaults::standard()->objectForKey(key_));
    });
  }
  std::vector<std::optional<foundation::DefaultsValue>> seen;

 private:
  std::string key_;
};

class BindingFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = foundation::UserDefaults::setStandard(foundation::UserDefaults::inMemory());
  }
  void TearDown() override { foundation::UserDefaults::setStandard(previous_); }
  static foundation::UserDefaults& defaults() { return *foundation::UserDefaults::standard(); }

 private:
  std::shared_ptr<foundation::UserDefaults> previous_;
};

TEST_F(BindingFixture, ABoundFieldShowsItsSettingAndStoresWhatTheUserEntersBeforeItsAction) {
  defaults().registerDefaults({{"length", 50.0}, {"cc", 7}});
  auto reader = std::make_shared<SettingReader>("length");
  auto length = std::make_shared<TextField>();
  length->setTarget(reader);
  length->setAction("act:");
  bindToUserDefaults(*length, BoundValue::number, "length");
  EXPECT_EQ(length->stringValue(), "50");

  const std::pair<const char*, foundation::DefaultsValue> entered[] = {
      {"75.5", 75.5}, {" 12 ms", 12.0}, {"none", 0.0}, {"1e999", 0.0}};
  for (const auto& [text, stored] : entered) {
    ASSERT_TRUE(length->enterText(text));
    EXPECT_EQ(defaults().objectForKey("length"), stored) << text;
    EXPECT_EQ(reader->seen.back(), stored) << text;
  }

  auto cc = std::make_shared<TextField>();
  bindToUserDefaults(*cc, BoundValue::integer, "cc");
  EXPECT_EQ(cc->stringValue(), "7");
  cc->enterText("21.9");
  EXPECT_EQ(defaults().objectForKey("cc"), foundation::DefaultsValue(21));
  cc->setEnabled(false);
  EXPECT_FALSE(cc->enterText("5"));
  EXPECT_EQ(defaults().integerForKey("cc"), 21) << "no change by the user, nothing stored";
}

TEST_F(BindingFixture, ACheckBoxAndAPopUpStoreTheirStateAndChoice) {
  defaults().setObject(true, "atLogin");
  auto checkBox = std::make_shared<Button>();
  checkBox->setButtonType(ButtonType::switchButton);
  bindToUserDefaults(*checkBox, BoundValue::state, "atLogin");
  EXPECT_EQ(checkBox->state(), stateOn);
  checkBox->performClick();
  EXPECT_EQ(defaults().objectForKey("atLogin"), foundation::DefaultsValue(false));

  defaults().setObject("Pads", "port");
  auto popUp = std::make_shared<PopUpButton>();
  popUp->addItemsWithTitles({"-", "Keys", "Pads"});
  bindToUserDefaults(*popUp, BoundValue::selectedTitle, "port");
  EXPECT_EQ(popUp->titleOfSelectedItem(), "Pads");
  popUp->chooseItemWithTitle("Keys");
  EXPECT_EQ(defaults().stringForKey("port"), "Keys");

  // A control of the wrong kind shows and stores nothing.
  auto field = std::make_shared<TextField>();
  field->setStringValue("as it was");
  bindToUserDefaults(*field, BoundValue::state, "atLogin");
  field->enterText("on");
  EXPECT_EQ(field->stringValue(), "on");
  EXPECT_EQ(defaults().objectForKey("atLogin"), foundation::DefaultsValue(false));
}

TEST(AppKitControls, MenuItemsGoToTheirTargetOrUpTheChainToTheApplication) {
  auto target = std::make_shared<Recorder>();
  auto menu = Menu::make();
  auto item = MenuItem::make("Act");
  item->setAction("act:");
  item->setTarget(target);
  menu->addItem(item);
  menu->addItem(MenuItem::separatorItem());
  auto quit = MenuItem::make("Quit");
  quit->setAction("terminate:");
  menu->addItem(quit);

  EXPECT_TRUE(menu->performItemWithTitle("Act"));
  ASSERT_EQ(target->senders.size(), 1u);
  EXPECT_EQ(target->senders[0], item.get());
  EXPECT_FALSE(menu->performActionForItemAtIndex(1)) << "a separator does nothing";

  // Quitting ends the running application.
  auto& app = Application::shared();
  app.reset();
  dispatch::mainQueue()->async([&] { EXPECT_TRUE(menu->performItemWithTitle("Quit")); });
  app.run();
  EXPECT_FALSE(app.isRunning());
  app.reset();

  target.reset();
  EXPECT_FALSE(menu->performItemWithTitle("Act")) << "the target is held weakly";
}

TEST(AppKitControls, StatusItemsStayInTheBarWithTheirMenu) {
  auto& bar = StatusBar::system();
  bar.reset();
  auto item = bar.statusItemWithLength(variableStatusItemLength);
  ASSERT_NE(item->button(), nullptr);
  EXPECT_EQ(item->click(), nullptr);
  auto menu = Menu::make();
  item->setMenu(menu);
  EXPECT_EQ(item->click(), menu);
  EXPECT_EQ(bar.items().size(), 1u);
  bar.reset();
}

// A window controller whose resource has one button wired to it.
class ButtonWindowController : public WindowController {
 public:
  ButtonWindowController() : WindowController("ButtonWindow") {
    addOutlet("button", &button);
    addAction("act:", [this](Object*) { ++clicks; });
  }
  void windowDidLoad() override { ++loads; }
  std::weak_ptr<Button> button;
  int loads = 0;
  int clicks = 0;
};

struct WindowFixture : ::testing::Test {
  WindowFixture() {
    registerWindowResource("ButtonWindow", [](const std::shared_ptr<Responder>& owner) {
      auto window = Window::make({{0, 0}, {300, 200}});
      auto button = std::make_shared<Button>();
      button->setTarget(owner);
      button->setAction("act:");
      window->contentView()->addSubview(button);
      owner->setOutlet("button", button);
      return window;
    });
  }
  ~WindowFixture() override {
    removeInterfaceResource("ButtonWindow");
    Window::resetWindowList();
  }
};

TEST_F(WindowFixture, AWindowLoadsOnceFromItsResourceWithOutletsAndActions) {
  auto controller = std::make_shared<ButtonWindowController>();
  EXPECT_FALSE(controller->isWindowLoaded());
  auto window = controller->window();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(controller->window(), window);
  EXPECT_EQ(controller->loads, 1);
  EXPECT_EQ(window->windowController(), controller);

  controller->showWindow(nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(Window::keyWindow(), window);
  requireOutlet(controller->button, "button")->performClick();
  EXPECT_EQ(controller->clicks, 1);

  window->close();
  EXPECT_EQ(Window::keyWindow(), nullptr);
  EXPECT_FALSE(window->isVisible());
  controller->showWindow(nullptr);
  EXPECT_EQ(controller->loads, 1) << "showing again reuses the loaded window";
}

TEST_F(WindowFixture, MissingResourcesAndOutletsAreNamed) {
  log::LogCapture log;
  auto controller = std::make_shared<WindowController>("NoSuchWindow");
  EXPECT_EQ(controller->window(), nullptr);
  EXPECT_TRUE(log.contains("Unable to load nib file: NoSuchWindow"));
  controller->showWindow(nullptr);
  EXPECT_EQ(Window::keyWindow(), nullptr);

  ThrowingFatalErrors fatal;
  std::weak_ptr<Button> unconnected;
  EXPECT_THROW(
      {
        try {
          requireOutlet(unconnected, "gainUpButton");
        } catch (const FatalErrorException& e) {
          EXPECT_NE(std::string(e.what()).find("gainUpButton"), std::string::npos);
          throw;
        }
      },
      FatalErrorException);
  auto owner = std::make_shared<ButtonWindowController>();
  EXPECT_THROW(owner->setOutlet("nothing", nullptr), FatalErrorException);
  EXPECT_THROW(owner->setOutlet("button", std::make_shared<TextField>()), FatalErrorException);
}

TEST(AppKitViews, SubviewsOrderBelowAndFollowTheirSuperviewsSize) {
  auto window = Window::make({{10, 20}, {100, 50}});
  auto frameView = window->frameView();
  EXPECT_EQ(window->contentView()->superview(), frameView);
  EXPECT_EQ(window->contentView()->window(), window);

  auto background = std::make_shared<View>(frameView->bounds());
  background->setAutoresizingMask(autoresizing::widthSizable | autoresizing::heightSizable);
  frameView->addSubview(background, WindowOrderingMode::below, frameView.get());
  EXPECT_EQ(frameView->subviews().front(), background);
  EXPECT_EQ(window->contentView(), frameView->subviews().back());
  EXPECT_EQ(background->window(), window);

  window->setFrame({{10, 20}, {300, 80}}, true);
  EXPECT_EQ(background->frame().size, (Size{300, 80}));
  EXPECT_EQ(window->contentView()->frame().size, (Size{300, 80}));
  EXPECT_EQ(window->displayCount(), 1);
}

TEST(AppKitViews, SheetsAnswerThroughThePresenterAndCompleteLater) {
  AlertRecorder alerts;
  auto window = Window::make({{0, 0}, {100, 100}});
  Alert alert;
  alert.messageText = "Title";
  alert.informativeText = "Text";
  std::optional<ModalResponse> answered;
  window->beginSheet(alert, [&](ModalResponse r) { answered = r; });
  EXPECT_FALSE(answered) << "the completion runs after the sheet is dismissed";
  dispatch::drainMainQueue();
  EXPECT_EQ(answered, alertFirstButtonReturn);
  ASSERT_EQ(window->sheets().size(), 1u);
  EXPECT_EQ(window->sheets()[0].alert.buttons, std::vector<std::string>{"OK"});
  EXPECT_EQ(alerts.count(), 1u);
}

class ContentController : public ViewController {
 public:
  ContentController() : ViewController("Content") {}
  void viewDidLoad() override { calls.push_back("didLoad"); }
  void viewWillAppear() override { calls.push_back("willAppear"); }
  void viewDidAppear() override { calls.push_back("didAppear"); }
  void viewWillDisappear() override { calls.push_back("willDisappear"); }
  void viewDidDisappear() override { calls.push_back("didDisappear"); }
  std::vector<std::string> calls;
};

TEST(AppKitPopover, ATransientPopoverShowsBesideItsAnchorAndClosesOnAClickOutside) {
  registerViewResource("Content", [](const std::shared_ptr<Responder>&) {
    return std::make_shared<View>(Rect{{0, 0}, {200, 40}});
  });
  auto anchor = Window::make({{500, 300}, {3, 30}}, windowStyle::borderless);
  auto popover = Popover::make();
  auto content = std::make_shared<ContentController>();
  popover->setContentViewController(content);
  popover->setBehavior(PopoverBehavior::transient);
  int closed = 0;
  popover->setDidCloseHandler([&] { ++closed; });

  popover->show(anchor->contentView()->bounds(), anchor->contentView(), RectEdge::maxX);
  EXPECT_TRUE(popover->isShown());
  EXPECT_EQ(popover->positioningRectInScreen(), (Rect{{500, 300}, {3, 30}}));
  EXPECT_GE(popover->popoverWindow()->frame().minX(), 503);
  EXPECT_EQ(content->view()->window(), popover->popoverWindow());
  std::weak_ptr<Popover> weak = popover;
  popover.reset();
  ASSERT_FALSE(weak.expired()) << "a shown popover stays alive";

  Popover::clickOutside();
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(content->calls, (std::vector<std::string>{"didLoad", "willAppear", "didAppear",
                                                      "willDisappear", "didDisappear"}));
  removeInterfaceResource("Content");
}

TEST(AppKitPopover, ShowingWithoutContentOrAWindowIsFatal) {
  ThrowingFatalErrors fatal;
  auto popover = Popover::make();
  auto loose = std::make_shared<View>();
  EXPECT_THROW(popover->show({}, loose, RectEdge::maxX), FatalErrorException);
  popover->setContentViewController(std::make_shared<ContentController>());
  EXPECT_THROW(popover->show({}, loose, RectEdge::maxX), FatalErrorException);
  auto anchor = Window::make({{0, 0}, {3, 30}});
  EXPECT_THROW(popover->show({}, anchor->contentView(), RectEdge::maxX), FatalErrorException)
      << "the content's resource is missing";
}

}  // namespace
}  // namespace platform::appkit
