// One shared set of web settings: the request data (URL, credentials, referer, accepted content
// types, post parameters) and a full set of internet options. Several web components can take
// their settings from one store, and the store can be saved to and loaded from an INI file or the
// registry.
//
// The store knows at most one master (a TMasterWebComponent) and calls its UpdateFromConfig
// whenever a request setting or the options change through a setter; the master copies what it
// needs. Loading and Assign go through the same setters for URL, UserName, Password and Referer,
// so the master hears about each of those.
//
// Stored layout, the same in both targets: a group "WebConfig" (AcceptTypesCount, AcceptTypes_<i>,
// URL, UserName, Password, Referer, PostParamsCount, PostParams_<i>) and a group
// "InternetOptions" (PathListCount, PathList_<i>, then every option by its property name, the
// Windows dial-up switch as "UseIEDUNSettings"). In an INI file a group is a section; in the
// registry it is a key below the given path. Passwords are stored as plain text, as they always
// have been; anyone who can read the file or key can read them.
#pragma once

#include "framework/StringList.h"
#include "transfer/InternetOptions.h"
#include "web/bases/MasterWebComponent.h"
#include "web/bases/WebBase.h"

namespace kal {

class TRegistry;

class TWebConfig : public TWebComponent {
 public:
  explicit TWebConfig(fw::TComponent* AOwner);
  ~TWebConfig() override;

  // From another store: accepted types, then URL, UserName, Password and Referer through their
  // setters (four notifications), then post parameters and options without notification. The
  // master is not copied. Any other source cannot be assigned.
  void Assign(fw::TPersistent* Source) override;

  const fw::String& URL() const { return FURL; }
  void SetURL(const fw::String& Value);
  const fw::String& UserName() const { return FUserName; }
  void SetUserName(const fw::String& Value);
  const fw::String& Password() const { return FPassword; }
  void SetPassword(const fw::String& Value);
  const fw::String& Referer() const { return FReferer; }
  void SetReferer(const fw::String& Value);

  fw::TStringList* AcceptTypes() const { return FAcceptTypes; }
  // Copies the lines of Value (null clears), then notifies the master.
  void SetAcceptTypes(fw::TStrings* Value);
  fw::TStringList* PostParams() const { return FPostParams; }
  void SetPostParams(fw::TStrings* Value);

  TInternetOptions* InternetOptions() const { return FInternetOptions; }
  // Assigns Value into the owned options, then notifies the master.
  void SetInternetOptions(TInternetOptions* Value);

  // The handler lives in the owned options; changing it notifies nobody.
  const TInternetOptionsInteractiveEvent& OnInteractiveEvent() const;
  void SetOnInteractiveEvent(const TInternetOptionsInteractiveEvent& Value);

  TMasterWebComponent* MasterComponent() const { return FMasterComponent; }
  // Takes the new master and watches it for removal. Does not call UpdateFromConfig: the master
  // decides when to read the store.
  void SetMasterComponent(TMasterWebComponent* Value);

  // Calls the master's UpdateFromConfig when a master is set.
  void NotifyMaster();

  // Writes every entry at once, creating the file when missing. An entry that cannot be written
  // raises EIniFileException "Unable to write to <file>"; entries written before it stay.
  void SaveToIniFile(const fw::String& FileName);
  // A group counts as present when its section holds at least one entry; a missing group leaves
  // its settings as they are. Missing entries take their documented defaults.
  void LoadFromIniFile(const fw::String& FileName);
  // RegistryPath is below the current user's root; one trailing backslash is ignored, and an
  // empty or blank path does nothing. A key that cannot be opened skips its group without error.
  void SaveToRegistry(const fw::String& RegistryPath);
  // A value of the wrong type raises ERegistryException "Invalid data type for '<name>'"; the
  // settings read before it stay changed.
  void LoadFromRegistry(const fw::String& RegistryPath);

 protected:
  void Notification(fw::TComponent* AComponent, fw::TOperation Operation) override;

 private:
  fw::String FReferer;
  fw::String FURL;
  fw::String FUserName;
  fw::String FPassword;
  fw::TStringList* FAcceptTypes;
  TMasterWebComponent* FMasterComponent = nullptr;
  TInternetOptions* FInternetOptions;
  fw::TStringList* FPostParams;
};

}  // namespace kal
