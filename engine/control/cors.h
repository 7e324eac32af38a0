// Cross-origin rules of the control interface: any origin, no credentials,
// every method and header. Preflights are answered here, without a token.
#pragma once

#include "engine/control/http_types.h"

namespace quorvane::control {

// OPTIONS with Origin and Access-Control-Request-Method.
bool is_preflight(const ApiRequest& request);

// 200 "OK" allowing every method and echoing the requested headers, so
// browsers see Authorization allowed by name.
ApiResponse preflight_response(const ApiRequest& request);

// The wildcard allow-origin header every ordinary reply carries.
void add_cors_headers(ApiResponse& response);

}  // namespace quorvane::control
