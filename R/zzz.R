.onLoad <- function(libname, pkgname) {
  # ggplot2 is only suggested: its autoplot() learns of kelto's methods
  # when it is loaded.
  registerWhenLoaded("ggplot2", "autoplot", "kelto", autoplot.kelto)
  registerWhenLoaded("ggplot2", "autoplot", "cv.kelto", autoplot.cv.kelto)
  registerWhenLoaded("ggplot2", "autoplot", "kelto_stability",
                     autoplot.kelto_stability)
}
