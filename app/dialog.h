// Modal dialogs. A dialog builds its controls into a GtkDialog in
// BuildControls (our stand-in for a dialog template), runs modally over its
// parent and ends with OnOK (result IDOK) or OnCancel (IDCANCEL: the close
// button, Escape). Main-loop thread only; the object lives on the caller's
// stack for the time of DoModal.
#pragma once

#include <gtk/gtk.h>

#include <map>
#include <string>

namespace tovi {

class Window;

class Dialog {
  public:
    Dialog() = default;
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;
    virtual ~Dialog() = default;

    virtual int DoModal(Window* parent);
    virtual int OnInitDialog() { return 1; }
    GtkWidget* GetItem(int id) const;
    virtual void OnOK() { EndDialog(1); }
    virtual void OnCancel() { EndDialog(2); }

    virtual int GetTemplateId() const = 0;
    virtual std::string GetCaption() const = 0;

  protected:
    virtual void BuildControls(GtkWidget* content) = 0;
    void AddItem(int id, GtkWidget* widget) { items_[id] = widget; }
    void EndDialog(int result) { result_ = result; }

  private:
    std::map<int, GtkWidget*> items_;  // valid only while DoModal runs
    int result_ = 2;
};

// A dialog over the viewer's main window.
class AbstractTemplateDialog : public Dialog {};

}  // namespace tovi
