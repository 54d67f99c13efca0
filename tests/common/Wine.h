// Whether the tests run under wine, for the few things wine does not do as
// Windows does (each such test says what it cannot show there).
#pragma once

namespace testutil {

bool UnderWine();

}  // namespace testutil
