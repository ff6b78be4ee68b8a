// A page as the browser's script engines name it to the launcher, for where
// no HTML engine runs (Wine): the tests, and the page script that development
// builds run in the page's place. It is a caller's service provider that
// answers as the browser's own does (web/win32/script_caller.h): the calling
// document (IHTMLDocument2) with its address, and its window
// (IHTMLWindow2, IHTMLWindow4) that names a frame element, or none for the
// top-level document. Development builds only.
#pragma once

#ifdef VMOX_ALLOW_CONFIG_OVERRIDE

#include <servprov.h>

#include <string>

#include "web/win32/com_ptr.h"

namespace web::win32 {

// Where the calling document sits.
enum class StandInPlace {
    Top,               // the top-level document: its window has no frame element
    SameOriginFrame,   // a frame: its window names its frame element
    OtherOriginFrame,  // a frame of another origin: the element is refused (E_ACCESSDENIED)
};

// How the engine's caller leads to the document's script site.
enum class CallerRoute {
    Forwarded,   // every service is forwarded to the site (the newer document modes' engine)
    ScriptSite,  // the site is handed out as the service IID_IActiveScriptSite (the classic engine)
};

// A new caller for a document at `url`.
ComPtr<IServiceProvider> MakeStandInCaller(const std::wstring& url, StandInPlace place,
                                           CallerRoute route = CallerRoute::Forwarded);

}  // namespace web::win32

#endif  // VMOX_ALLOW_CONFIG_OVERRIDE
