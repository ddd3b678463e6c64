#include "application/WindowResources.h"

#include <memory>
#include <string>

#include "application/AppConstants.h"
#include "application/ColoredView.h"
#include "application/PreferencesWindowController.h"
#include "platform/appkit/Button.h"
#include "platform/appkit/InterfaceResources.h"
#include "platform/appkit/PopUpButton.h"
#include "platform/appkit/TextField.h"
#include "platform/appkit/UserDefaultsBinding.h"
#include "platform/appkit/Window.h"

namespace Brindlemoor {
namespace {

namespace appkit = platform::appkit;
using appkit::Rect;
using appkit::Responder;

constexpr uint64_t titledWindow = appkit::windowStyle::titled | appkit::windowStyle::closable;

std::shared_ptr<appkit::Window> makeWindow(const char* title, Rect frame) {
  auto window = appkit::Window::make(frame, titledWindow);
  window->setTitle(title);
  return window;
}

// A label: text the user reads but cannot edit.
std::shared_ptr<appkit::TextField> addLabel(appkit::View& parent, Rect frame, std::string text) {
  auto label = std::make_shared<appkit::TextField>(frame);
  label->setEditable(false);
  label->setStringValue(std::move(text));
  parent.addSubview(label);
  return label;
}

std::shared_ptr<appkit::TextField> addField(appkit::View& parent, Rect frame,
                                            const std::shared_ptr<Responder>& owner,
                                            const char* action, std::string text) {
  auto field = std::make_shared<appkit::TextField>(frame);
  field->setStringValue(std::move(text));
  if (action) {
    field->setTarget(owner);
    field->setAction(action);
  }
  parent.addSubview(field);
  return field;
}

std::shared_ptr<appkit::Button> addButton(
    appkit::View& parent, Rect frame, std::string title, const std::shared_ptr<Responder>& owner,
    const char* action, appkit::ButtonType type = appkit::ButtonType::momentaryPushIn) {
  auto button = std::make_shared<appkit::Button>(frame);
  button->setTitle(std::move(title));
  button->setButtonType(type);
  button->setTarget(owner);
  button->setAction(action);
  parent.addSubview(button);
  return button;
}

std::shared_ptr<appkit::Window> aboutWindow(const std::shared_ptr<Responder>& owner) {
  auto window = makeWindow("About Brindlemoor", {{0, 0}, {360, 220}});
  auto& content = *window->contentView();
  addLabel(content, {{20, 170}, {320, 24}}, "Brindlemoor");
  owner->setOutlet("versionLabel", addLabel(content, {{20, 140}, {320, 20}}, ""));
  auto alwaysShow = addButton(content, {{20, 60}, {320, 20}}, "Show this window at start-up", owner,
                              "", appkit::ButtonType::switchButton);
  appkit::bindToUserDefaults(*alwaysShow, appkit::BoundValue::state, std::string(showAboutScreen));
  owner->setOutlet("alwaysShowButton", alwaysShow);
  addButton(content, {{20, 20}, {160, 28}}, "Set Key Commands...", owner, "setKeyCommands:")
      ->setIdentifier("keyCommandsButton");
  return window;
}

std::shared_ptr<appkit::Window> updateWindow(const std::shared_ptr<Responder>& owner) {
  auto window = makeWindow("Software Update", {{0, 0}, {480, 300}});
  auto& content = *window->contentView();
  owner->setOutlet("versionInfoLabel", addLabel(content, {{20, 230}, {440, 44}},
                                                "A new version of Brindlemoor is available."));
  owner->setOutlet("releaseNotesLabel", addLabel(content, {{20, 70}, {440, 150}}, ""));
  owner->setOutlet("cancelButton",
                   addButton(content, {{20, 20}, {100, 28}}, "Cancel", owner, "cancel:"));
  addButton(content, {{200, 20}, {140, 28}}, "Skip This Version", owner, "skipThisVersion:");
  owner->setOutlet("downloadButton",
                   addButton(content, {{360, 20}, {100, 28}}, "Download", owner, "download:"));
  return window;
}

std::shared_ptr<appkit::Window> preferencesWindow(const std::shared_ptr<Responder>& owner) {
  auto window = makeWindow("Preferences", {{0, 0}, {640, 620}});
  auto& content = *window->contentView();
  double y = 580;
  for (const auto& outlet : PreferencesWindowController::buttonOutlets()) {
    auto button = addButton(content, {{440, y}, {180, 18}}, "", owner,
                            "listenForKeyCommand:", appkit::ButtonType::pushOnPushOff);
    button->setTag(rawValue(outlet.target));
    // Buttons outside the button map would record nothing.
    button->setHidden(!outlet.mapped || outlet.target == ActionTarget::gainSlider);
    owner->setOutlet(outlet.name, button);
    y -= 19;
  }
  // Each setting's control shows its value and stores what the user enters;
  // the action messages then do what they do with it.
  auto boundField = [&](Rect frame, const char* action, std::string_view key,
                        appkit::BoundValue value) {
    auto field = addField(content, frame, owner, action, "");
    appkit::bindToUserDefaults(*field, value, std::string(key));
    return field;
  };
  owner->setOutlet("fadeInLengthTextField", boundField({{20, 60}, {80, 22}}, "setFadeInLength:",
                                                       fadeInLength, appkit::BoundValue::number));
  owner->setOutlet("fadeOutLengthTextField",
                   boundField({{120, 60}, {80, 22}}, "setFadeOutLength:", fadeOutLength,
                              appkit::BoundValue::number));
  boundField({{20, 100}, {80, 22}}, "setGainAmount:", gainAmount, appkit::BoundValue::number)
      ->setIdentifier("gainAmountTextField");
  boundField({{120, 100}, {80, 22}}, "setGainSmallAmount:", gainSmallAmount,
             appkit::BoundValue::number)
      ->setIdentifier("gainSmallAmountTextField");

  auto popUp = std::make_shared<appkit::PopUpButton>(Rect{{20, 20}, {200, 24}});
  popUp->setTarget(owner);
  popUp->setAction("setMidiPort:");
  content.addSubview(popUp);
  appkit::bindToUserDefaults(*popUp, appkit::BoundValue::selectedTitle, std::string(midiInputPort));
  owner->setOutlet("midiPortsButton", popUp);
  owner->setOutlet("ccNumberTextField", boundField({{240, 20}, {60, 22}}, nullptr, midiCCNr,
                                                   appkit::BoundValue::integer));

  auto atLogin = addButton(content, {{320, 20}, {200, 20}}, "Start Brindlemoor at login", owner,
                           "enableAtLogin:", appkit::ButtonType::switchButton);
  appkit::bindToUserDefaults(*atLogin, appkit::BoundValue::state, std::string(enableAtLogin));
  atLogin->setIdentifier("enableAtLoginCheckBox");
  return window;
}

std::shared_ptr<appkit::Window> invisibleWindow(const std::shared_ptr<Responder>&) {
  return appkit::Window::make({{0, 0}, {3, 30}}, appkit::windowStyle::borderless);
}

std::shared_ptr<appkit::View> popoverContent(const std::shared_ptr<Responder>&) {
  auto view = std::make_shared<ColoredView>(Rect{{0, 0}, {220, 44}});
  addLabel(*view, {{10, 12}, {200, 20}}, "Gain");
  return view;
}

void registerResources(bool keepRegistered) {
  const struct {
    const char* name;
    appkit::WindowResourceBuilder builder;
  } windows[] = {
      {"AboutWindowController", aboutWindow},
      {"UpdateWindowController", updateWindow},
      {"PreferencesWindowController", preferencesWindow},
      {"InvisibleWindowController", invisibleWindow},
  };
  for (const auto& window : windows) {
    if (keepRegistered && appkit::hasInterfaceResource(window.name)) continue;
    appkit::registerWindowResource(window.name, window.builder);
  }
  constexpr const char* contentName = "PopoverContentViewController";
  if (!keepRegistered || !appkit::hasInterfaceResource(contentName)) {
    appkit::registerViewResource(contentName, popoverContent);
  }
}

}  // namespace

void registerInterfaceResources() {
  registerResources(false);
}

void ensureInterfaceResources() {
  registerResources(true);
}

}  // namespace Brindlemoor
