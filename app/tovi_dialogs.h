// The privacy notice shown before a song is opened, and the About box.
#pragma once

#include "app/dialog.h"

namespace tovi {

class CSecurityAlertDialog : public AbstractTemplateDialog {
  public:
    static constexpr int kDontShowAgainId = 1002;
    static constexpr int kNoticeTextId = 1006;

    int OnInitDialog() override;
    void OnOK() override;
    int GetTemplateId() const override { return 149; }
    std::string GetCaption() const override;

    // False once the user ticked "do not show again" and pressed OK.
    bool ShowAgain() const { return showAgain_; }

  protected:
    void BuildControls(GtkWidget* content) override;

  private:
    bool showAgain_ = true;
};

class CAboutDialog : public AbstractTemplateDialog {
  public:
    int GetTemplateId() const override { return 147; }
    std::string GetCaption() const override;

  protected:
    void BuildControls(GtkWidget* content) override;
};

// The notice's text, shown unchanged in the read-only box.
const char* SecurityAlertText();

}  // namespace tovi
