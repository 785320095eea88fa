// The Dorvilta main dialog: its state and every button's logic, free of any toolkit.
//
// The dialog talks to its window only through DorviltaView and to the component only through
// HttpCompDriverBase wrappers that ComponentAccess hands out, one per operation click. Everything
// runs on the window's thread; no member raises (an automation error of a click is shown in a box).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sample/DorviltaDlg/DorviltaView.h"
#include "sample/tarnwickhttp/HttpCompDriverBase.h"

namespace dorvilta {

// The ProgID every click binds.
inline constexpr std::string_view kProgId = "Tarnwick.HTTP.1";
// The most characters the source data box takes.
inline constexpr std::size_t kSourceDataLimit = 94967293;

// The dialog's fields, in the order they are read and written.
struct DorviltaFields {
  std::string DestinationPath;
  std::string HostAddress;
  std::string Password;
  std::string UserName;
  std::string SourcePath;
  std::string SourceData;
  std::string Output;
  int32_t UseProxy = 0;
  uint32_t ProxyPort = 0;
  std::string ProxyIp;
};

class DorviltaDlg {
 public:
  // view and access must outlive the dialog.
  DorviltaDlg(DorviltaView& view, ComponentAccess& access);

  // When the window opens: writes the fields into the boxes and disables the four proxy boxes.
  void OnInitDialog();

  // The buttons. Each operation click initialises the runtime, reads the fields, binds a fresh
  // wrapper, writes the proxy details when the proxy box is ticked, runs its member and shows the
  // outcome, then releases the wrapper and undoes the initialisation.
  void OnGetFile();
  void OnPutFile();
  void OnGetFileIntoString();
  void OnPost();
  void OnHead();
  void OnDelete();
  // Empties every text field, puts 80 into the port and clears the proxy box; the enabling of
  // the proxy boxes stays as it was.
  void OnClear();
  // Ends the process at once with status 1.
  [[noreturn]] void OnExit();
  // The proxy box was clicked: reads the fields, puts 80 into the port, enables the four proxy
  // boxes when the box is ticked (disables them otherwise) and writes the fields.
  void OnProxyToggle();

  // Shows the box for a result code and the component's failure text of the call (ResultBoxFor):
  // the fixed text of codes 0-44 with componentText on a second line when it is not empty,
  // otherwise componentText alone or "Result code N." when that is empty.
  void ShowResultMessage(int32_t code, std::string_view componentText = {});

  // Copies the boxes into the fields in order; stops at the first field that fails validation,
  // after showing its message, and answers false (the later fields keep their values).
  bool ReadFields();
  // Copies the fields into the boxes in order.
  void WriteFields();

  const DorviltaFields& Fields() const { return fields_; }

 private:
  template <class Steps>
  void RunOperation(Steps steps);
  void ShowOperationResult(HttpCompDriverBase& driver, int32_t code, std::string_view success);

  DorviltaView& view_;
  ComponentAccess& access_;
  DorviltaFields fields_;
};

// The proxy port box's text as a number: decimal digits with blanks around them, at most
// 4294967295. False for anything else, the empty text included. Pure.
bool ParsePortText(std::string_view text, uint32_t& port);

// The number of characters (code points) of UTF-8 text. Pure.
std::size_t CharacterCount(std::string_view text);

}  // namespace dorvilta
