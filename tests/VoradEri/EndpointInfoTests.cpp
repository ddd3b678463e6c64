#include <gtest/gtest.h>

#include <unordered_set>

#include "MIDITestSupport.h"
#include "VoradEri/MIDI/EndpointInfo.h"

using namespace VoradEri;
using namespace miditest;
using platform::coremidi::DeviceDescription;
using platform::coremidi::SimulatedDevice;
namespace cm = platform::coremidi;

namespace {

EndpointInfo sample() {
  return EndpointInfo{"Synth", "Synth Port 1", "K1", "KORG", "", "com.example", -5, 4097, 12};
}

using Kind = EndpointInfo::DecodingError::Kind;
using Key = EndpointInfo::CodingKeys;

}  // namespace

TEST_F(MIDIWorld, EndpointInfoReadsThePlatformsDescriptionOfEachEndpoint) {
  auto midi = MIDI::create();
  EXPECT_TRUE(midi->sourceInfos().empty());
  EXPECT_TRUE(midi->virtualInputInfos().empty());
  auto synth = SimulatedDevice::plugIn(DeviceDescription{"Synth", "KORG", "", 41, 42, true, true});
  midi->createVirtualPorts(1);

  const auto sources = midi->sourceInfos();
  ASSERT_EQ(sources.size(), 2u);
  const EndpointInfo& s = sources[0];
  EXPECT_EQ(s.name, "Synth");
  EXPECT_EQ(s.displayName, "Synth");
  EXPECT_EQ(s.manufacturer, "KORG");
  EXPECT_EQ(s.model, "");  // the device has none
  EXPECT_EQ(s.image, "");
  EXPECT_EQ(s.driverOwner, "com.brindlemoor.simulated");
  EXPECT_EQ(s.midiUniqueID, 41);
  EXPECT_EQ(s.midiEndpointRef, synth->source());
  EXPECT_EQ(s.midiPortRef, std::nullopt);
  EXPECT_EQ(sources[1].name, "VoradEri Output 1");  // the object's own outputs stay listed

  ASSERT_EQ(midi->destinationInfos().size(), 2u);
  EXPECT_EQ(midi->destinationInfos()[0].midiUniqueID, 42);
  ASSERT_EQ(midi->virtualInputInfos().size(), 1u);  // the placeholder is left out
  EXPECT_EQ(midi->virtualInputInfos()[0].midiUniqueID, 2000000);
  ASSERT_EQ(midi->virtualOutputInfos().size(), 1u);
  EXPECT_EQ(midi->virtualOutputInfos()[0].name, "VoradEri Output 1");

  const auto gone = EndpointInfo::fromEndpoint(0);
  EXPECT_EQ(gone, (EndpointInfo{}));
  EXPECT_EQ(endpointInfos({synth->destination(), synth->source()})[1], s);
  EXPECT_TRUE(endpointInfos({}).empty());
  size_t asked = 0;
  const auto counted = MIDI::endpointInfos(
      [&] {
        ++asked;
        return size_t{2};
      },
      [&](size_t i) { return i == 0 ? synth->source() : MIDIEndpointRef{0}; });
  EXPECT_EQ(asked, 1u);
  ASSERT_EQ(counted.size(), 2u);
  EXPECT_EQ(counted[0], s);
}

TEST(EndpointInfo, EqualityAndHashTakeEveryFieldButTheEndpointReference) {
  const EndpointInfo a = sample();
  EndpointInfo b = a;
  b.midiEndpointRef = 1;
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.hash(), b.hash());

  std::vector<EndpointInfo> changed(9, a);
  changed[0].name = "x";
  changed[1].displayName = "x";
  changed[2].model = "x";
  changed[3].manufacturer = "x";
  changed[4].image = "x";
  changed[5].driverOwner = "x";
  changed[6].midiUniqueID = 0;
  changed[7].midiPortRef = std::nullopt;
  changed[8].midiPortRef = 13;
  std::unordered_set<EndpointInfo> set{a};
  for (const auto& c : changed) {
    EXPECT_NE(c, a);
    EXPECT_NE(c.hash(), a.hash());
    set.insert(c);
  }
  set.insert(b);
  EXPECT_EQ(set.size(), 10u);
  // Texts are fed whole, so moving a character between fields is a change.
  EndpointInfo shifted = a;
  shifted.name = "Synt";
  shifted.displayName = "hSynth Port 1";
  EXPECT_NE(shifted.hash(), a.hash());
}

TEST(EndpointInfo, EncodesEveryKeyInOrderAndDecodesBack) {
  const auto document = sample().encode();
  EXPECT_EQ(document.dump(),
            R"({"name":"Synth","displayName":"Synth Port 1","model":"K1","manufacturer":"KORG",)"
            R"("image":"","driverOwner":"com.example","midiUniqueID":-5,"midiEndpointRef":4097,)"
            R"("midiPortRef":12})");
  const auto decoded = EndpointInfo::decode(nlohmann::json::parse(document.dump()));
  EXPECT_EQ(decoded, sample());
  EXPECT_EQ(decoded.midiEndpointRef, 4097u);

  EndpointInfo noPort = sample();
  noPort.midiPortRef.reset();
  const auto withoutPort = noPort.encode();
  EXPECT_FALSE(withoutPort.contains("midiPortRef"));
  EXPECT_EQ(EndpointInfo::decode(withoutPort).midiPortRef, std::nullopt);
  auto nullPort = nlohmann::json::parse(withoutPort.dump());
  nullPort["midiPortRef"] = nullptr;
  EXPECT_EQ(EndpointInfo::decode(nullPort).midiPortRef, std::nullopt);
}

TEST(EndpointInfo, TextsThatAreNotUTF8AreEncodedWithReplacementCharacters) {
  EndpointInfo info = sample();
  info.name = "Synth\xFF";         // a byte no UTF-8 text holds
  info.model = "K\xC3";            // a sequence cut short
  info.manufacturer = "\xED\xA0\x80";  // an encoded surrogate
  info.displayName = "Kl\xC3\xA4ng";  // valid: kept as it is
  const auto document = info.encode();
  const std::string text = document.dump();
  EXPECT_EQ(document["name"], "Synth\uFFFD");
  EXPECT_EQ(document["model"], "K\uFFFD");
  EXPECT_EQ(document["manufacturer"], "\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(document["displayName"], "Kl\u00E4ng");
  EXPECT_EQ(EndpointInfo::decode(nlohmann::json::parse(text)).displayName, info.displayName);
}

TEST(EndpointInfo, DecodingStopsAtTheFirstMissingOrMistypedKey) {
  struct Case {
    const char* what;
    std::function<void(nlohmann::json&)> change;
    Kind kind;
    Key key;
  };
  const std::vector<Case> cases{
      {"unique identifier spelt in lower case",
       [](auto& d) {
         d["miduniqueid"] = d["midiUniqueID"];
         d.erase("midiUniqueID");
       },
       Kind::keyNotFound, Key::midiUniqueID},
      {"no name", [](auto& d) { d.erase("name"); }, Kind::keyNotFound, Key::name},
      {"two missing",
       [](auto& d) {
         d.erase("image");
         d.erase("model");
       },
       Kind::keyNotFound, Key::model},
      {"number as text", [](auto& d) { d["model"] = 3; }, Kind::typeMismatch, Key::model},
      {"text as number", [](auto& d) { d["midiUniqueID"] = "7"; }, Kind::typeMismatch,
       Key::midiUniqueID},
      {"too large", [](auto& d) { d["midiUniqueID"] = 2147483648LL; }, Kind::typeMismatch,
       Key::midiUniqueID},
      {"negative reference", [](auto& d) { d["midiEndpointRef"] = -1; }, Kind::typeMismatch,
       Key::midiEndpointRef},
      {"fraction", [](auto& d) { d["midiPortRef"] = 1.5; }, Kind::typeMismatch, Key::midiPortRef},
      {"not an object", [](auto& d) { d = nlohmann::json::array(); }, Kind::typeMismatch,
       Key::name},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto document = nlohmann::json::parse(sample().encode().dump());
    c.change(document);
    try {
      EndpointInfo::decode(document);
      ADD_FAILURE() << "decoded";
    } catch (const EndpointInfo::DecodingError& e) {
      EXPECT_EQ(e.kind(), c.kind);
      EXPECT_EQ(e.key(), c.key);
    }
  }
}

TEST(EndpointInfo, CodingKeysAreFoundByTheirExactText) {
  EXPECT_EQ(EndpointInfo::codingKey("midiPortRef"), Key::midiPortRef);
  EXPECT_EQ(EndpointInfo::codingKey("name"), Key::name);
  EXPECT_EQ(EndpointInfo::codingKey("Name"), std::nullopt);
  EXPECT_EQ(EndpointInfo::codingKey("0"), std::nullopt);
  EXPECT_EQ(EndpointInfo::stringValue(Key::driverOwner), "driverOwner");
}
