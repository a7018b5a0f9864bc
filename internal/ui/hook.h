#pragma once
// The web hook route, POST /hook/{token}: the token in the path is the only
// credential, so wrong tokens are limited per client (the hook limiter, not
// the sign-in one) and an unknown token is answered like an unknown page.
// Hook paths are never logged or shown (see hookPath in api.h). The
// handler is a member of the app frame (app_frame.h).
