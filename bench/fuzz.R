# The fuzz of the tests (tests/testthat/helper-fuzz.R) at length: random
# data and random valid and invalid arguments of the exported functions,
# run in child R processes so that a crash is counted, not fatal, and a
# call that outlives its time limit is killed and counted as a hang.
#
#   Rscript bench/fuzz.R [calls = 10000] [children = 4] [limit = 60 s]
#                        [first seed = 1]
#
# Every call must end "ok" (a sound result) or "refused" (an error of class
# "kelto_error"); any other outcome (an unclassed error or warning, an
# unsound result, a crash, a hang) is listed with its seed, which
# fuzz_case(seed) draws again. The time per call is printed as a ratio to a
# reference fit timed in the same run.

args <- as.numeric(commandArgs(TRUE))
calls <- if (length(args) >= 1L) args[1L] else 1e4
children <- if (length(args) >= 2L) args[2L] else 4L
limit <- if (length(args) >= 3L) args[3L] else 60
first <- if (length(args) >= 4L) args[4L] else 1
chunk <- 250L

helper <- normalizePath(file.path("tests", "testthat", "helper-fuzz.R"))
worker <- tempfile(fileext = ".R")
writeLines(c(
  "args <- commandArgs(TRUE)",
  "suppressPackageStartupMessages(library(kelto))",
  "source(args[1L])",
  "out <- file(args[4L], open = 'a')",
  "say <- function(...) { writeLines(paste(...), out); flush(out) }",
  "say('pid', Sys.getpid())",
  "options(kelto.threads = 1L)",
  "for (s in seq(as.integer(args[2L]), as.integer(args[3L]))) {",
  "  say('start', s)",
  "  say('done', s, gsub('[\\r\\n]+', ' ', fuzz_outcomes(s)))",
  "}",
  "say('end')"), worker)
rscript <- file.path(R.home("bin"), "Rscript")

# A child runs the seeds from..to, reporting to its own file.
launch <- function(from, to) {
  log <- tempfile(fileext = ".log")
  file.create(log)
  system2(rscript, c(worker, helper, from, to, log), wait = FALSE,
          stdout = FALSE, stderr = FALSE)
  list(from = from, to = to, log = log, pid = NA, seen = NA, since = NA)
}

outcomes <- character(0)
record <- function(seed, what) outcomes[as.character(seed)] <<- what

reference <- system.time(for (i in 1:20) kelto::kelto(weight ~ feed,
                                                        data = chickwts))
reference <- reference[["elapsed"]] / 20

queue <- split(first - 1 + seq_len(calls), ceiling(seq_len(calls) / chunk))
running <- list()
started <- Sys.time()
while (length(queue) || length(running)) {
  while (length(running) < children && length(queue)) {
    seeds <- queue[[1L]]
    queue <- queue[-1L]
    running[[length(running) + 1L]] <- launch(min(seeds), max(seeds))
  }
  Sys.sleep(0.2)
  for (j in rev(seq_along(running))) {
    child <- running[[j]]
    lines <- readLines(child$log, warn = FALSE)
    words <- strsplit(lines, " ", fixed = TRUE)
    key <- vapply(words, `[`, "", 1L)
    if (is.na(child$pid) && any(key == "pid")) {
      child$pid <- as.integer(words[[which(key == "pid")[1L]]][2L])
    }
    for (w in words[key == "done"]) {
      record(w[2L], paste(w[-(1:2)], collapse = " "))
    }
    if (any(key == "end")) {
      running[[j]] <- NULL
      next
    }
    last <- utils::tail(words[key == "start"], 1L)
    current <- if (length(last)) as.integer(last[[1L]][2L]) else NA
    if (!identical(current, child$seen)) {
      child$seen <- current
      child$since <- Sys.time()
    }
    alive <- !is.na(child$pid) && isTRUE(tools::pskill(child$pid, 0L))
    waited <- as.numeric(difftime(Sys.time(), child$since, units = "secs"))
    if (!is.na(child$pid) && (!alive || (!is.na(current) && waited > limit))) {
      if (alive) tools::pskill(child$pid, tools::SIGKILL)
      done <- as.integer(vapply(words[key == "done"], `[`, "", 2L))
      if (!is.na(current) && !(current %in% done)) {
        record(current, if (alive) "hang" else "crash")
      }
      running[[j]] <- NULL
      rest <- if (is.na(current)) child$from else current + 1L
      if (rest <= child$to) queue <- c(list(rest:child$to), queue)
      next
    }
    running[[j]] <- child
  }
}
elapsed <- as.numeric(difftime(Sys.time(), started, units = "secs"))

kind <- ifelse(outcomes %in% c("ok", "refused", "crash", "hang"), outcomes,
        ifelse(startsWith(outcomes, "unclassed"), "unclassed", "unsound"))
cat(sprintf("%d calls in %.0f s on %d children\n", length(outcomes), elapsed,
            children))
counts <- table(factor(kind, levels = c("ok", "refused", "unclassed",
                                        "unsound", "crash", "hang")))
print(counts)
cat(sprintf(paste0("time per call: %.2f ms, %.2f times a fit of chickwts ",
                   "(%.2f ms) in this run\n"),
            1e3 * elapsed * children / length(outcomes),
            elapsed * children / length(outcomes) / reference,
            1e3 * reference))
bad <- outcomes[!(kind %in% c("ok", "refused"))]
if (length(bad)) {
  cat("\nFaults (seed: outcome):\n")
  cat(sprintf("%s: %s\n", names(bad), bad), sep = "")
}
