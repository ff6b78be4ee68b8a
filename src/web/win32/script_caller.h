// Which document made a page call. The browser's script engines pass a
// service provider of the caller with every IDispatchEx::InvokeEx; through
// it the launcher finds the calling document, its address and whether it is
// the top-level document, so web::PageTrust can judge the call.
//
// Why this way: every document of the control, frames included, reads the
// same window.external (the browser asks the host's GetExternal, which is
// not told which document asks), so handing each document an object of its
// own cannot tell the frames apart. The caller's service provider can: the
// engines forward it to the calling document's script site, and the site
// answers SID_SContainerDispatch with that document. The engine of the
// newer document modes forwards every service to the site; the classic
// engine hands out the site for the service IID_IActiveScriptSite. Both ways
// are tried. The answers are read through the document's own interfaces
// (IHTMLDocument2, IHTMLWindow4), never through script properties a page
// could redefine. A caller that answers neither is unknown, and refused.
#pragma once

#include <servprov.h>

#include <optional>

#include "web/page_policy.h"

namespace web::win32 {

// The calling document, or nothing when the caller's services do not lead to
// one (no caller, an engine that gives none, a document that will not say).
// topLevel holds when the document's window has no frame element.
std::optional<PageCaller> FindScriptCaller(IServiceProvider* caller);

}  // namespace web::win32
