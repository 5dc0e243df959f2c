// The right view and the main window on fake documents, with a connection manager linked to a fake
// service that lists a server, a client and a UDP connection.
#pragma once

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../core/ConnManagerFixture.h"
#include "gui/frame/RightView.h"
#include "gui/core/UiLoop.h"
#include "support/FakeDocument.h"
#include "support/RecordingDialogs.h"

namespace PvxTest {

struct FrameFixture : ConnManagerFixture {
  Gui::UiLoop loop;
  std::map<std::string, std::unique_ptr<Gui::FakeDocument>> documents;
  Gui::FakeDocument shell{"http://127.0.0.1/shell.html", "<html><body></body></html>"};
  std::vector<Gui::Json> layouts;  // every shellLayout received
  TestSupport::RecordingDialogs dialogs;
  std::unique_ptr<TestSupport::ScopedDialogs> scoped;
  std::unique_ptr<Gui::CRightView> view;

  void SetUp() override {
    ConnManagerFixture::SetUp();
    ::setenv("PVX_USER_DIR", (temp / "user").c_str(), 1);
    for (const Gui::SPageKey& k : Gui::PageKeys()) {
      auto doc = std::make_unique<Gui::FakeDocument>(std::string("http://127.0.0.1") + k.path,
                                                     // The editors keep their saved mark in the document.
                                                     "<html><body><div id=\"change_status\">0</div></body></html>");
      documents[k.key] = std::move(doc);
    }
    shell.Define("shellLayout", [this](const std::vector<std::string>& args) {
      layouts.push_back(Gui::Json::parse(args.at(0)));
      return Gui::Json("true");
    });
    scoped = std::make_unique<TestSupport::ScopedDialogs>(dialogs);
    view = std::make_unique<Gui::CRightView>(
        loop, *manager, [this](const std::string& key) -> Gui::PageDocument& { return *documents.at(key); }, shell);
  }
  void TearDown() override {
    view.reset();
    scoped.reset();
  }

  // The table: S (server), C (client), U (UDP), in that order.
  void ThreeConnections() {
    SetModel({{EConnectionType::Server, Record("S", "COM1", 5001)},
              {EConnectionType::Client, Record("C", "COM2", 5002)},
              {EConnectionType::Udp, Record("U", "COM3", 5003)}});
    Linked();
  }
  std::string KeyOf(const std::string& name) {
    const auto c = manager->FindByName(name);
    return c ? manager->GetConnections().at(IndexOf(name)).id.Text() : std::string();
  }
  size_t IndexOf(const std::string& name) {
    const auto all = manager->GetConnections();
    for (size_t i = 0; i < all.size(); ++i)
      if (all[i].connection->GetName() == name) return i;
    return all.size();
  }
  // The visible frames' keys, in page order.
  std::vector<std::string> Visible() const {
    std::vector<std::string> keys;
    for (const auto& f : view->Layout())
      if (f.visible) keys.push_back(f.key);
    return keys;
  }
  const Gui::SFrameLayout& Frame(const std::string& key) const {
    for (const auto& f : view->Layout())
      if (f.key == key) return f;
    throw std::out_of_range(key);
  }
};

}  // namespace PvxTest
