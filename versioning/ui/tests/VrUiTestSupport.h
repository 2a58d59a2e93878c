#pragma once
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/testsupport/QtTestApplication.h"
#include "versioning/client/tests/VrClientTestEnv.h"
#include "versioning/ui/VersionMainForm.h"

namespace tarvon::vrtest {

// A desk window over the real worker in a test home; error boxes are recorded.
struct TDesk {
  TClientHome Home;
  std::unique_ptr<vr::TVersionMainForm> Form;
  std::vector<std::pair<std::string, std::string>> Errors;  // caption, text

  TDesk() {
    TestApplication();
    Form = std::make_unique<vr::TVersionMainForm>(vr::DeskWorkerClientOptions(TClientHome::BinDir()));
    Form->OnShowError = [this](const std::string& caption, const std::string& text) {
      Errors.emplace_back(caption, text);
    };
  }
  std::string Status() const;
  static std::string Text(const QPlainTextEdit* memo) { return memo->toPlainText().toStdString(); }
  static std::vector<std::string> Rows(const QListWidget* list) {
    std::vector<std::string> rows;
    for (int i = 0; i < list->count(); ++i) rows.push_back(list->item(i)->text().toStdString());
    return rows;
  }
  void SetPaths(const std::vector<std::string>& paths) {
    std::string text;
    for (const auto& path : paths) text += path + "\n";
    Form->FPathsMemo->setPlainText(QString::fromStdString(text));
  }
  // Clicks the nth button (in creation order) with that caption, as a person would.
  void Press(const std::string& caption, int nth = 0) {
    for (QPushButton* button : Form->findChildren<QPushButton*>())
      if (button->text().toStdString() == caption && nth-- == 0) {
        button->click();
        return;
      }
    ADD_FAILURE() << "no button " << caption;
  }
  // Presses "Load Version Details" and waits for the result.
  bool LoadDetails() {
    Press("Load Version Details");
    return PumpUntil([&] { return !Form->SnapshotDetailsLoadInFlight(); });
  }
};

}  // namespace tarvon::vrtest
