# The one dispatcher of independent tasks (folds, bootstrap replicates).
# The tasks are fixed before they are sent out, and each task's result
# depends only on the task, so every plan gives the same answer, task for
# task. With one worker (no future.apply, or a sequential plan) the tasks
# run in this process and no future is created; with several workers they
# go out in as many chunks as there are workers, never one future each.
runTasks <- function(tasks, job, progress = FALSE) {
  workers <- taskWorkers()
  if (workers > 1L) return(onWorkers(tasks, job))
  bar <- NULL
  if (progress && length(tasks) > 1L) {
    bar <- utils::txtProgressBar(min = 0, max = length(tasks), style = 3)
    on.exit(close(bar))
  }
  out <- vector("list", length(tasks))
  for (i in seq_along(tasks)) {
    out[i] <- list(job(tasks[[i]]))
    if (!is.null(bar)) utils::setTxtProgressBar(bar, i)
  }
  out
}

# The tasks on the future workers, one chunk per worker. A task's own error
# comes back as it was raised; the framework's failures (an interrupt while
# the workers ran, a worker that died) become kelto's errors, which say
# what was running.
onWorkers <- function(tasks, job) {
  tryCatch(
    future.apply::future_lapply(tasks, job, future.seed = FALSE,
                                future.scheduling = 1),
    FutureInterruptError = function(e) {
      keltoError("kelto_interrupt_error", "interrupted while the future ",
                 "workers ran the tasks: ", conditionMessage(e))
    },
    FutureError = function(e) {
      keltoError("kelto_worker_error", "a future worker failed while it ran ",
                 "the tasks: ", conditionMessage(e))
    })
}

# The workers of the future plan in force, or 1 when the future framework
# is not installed or not loaded: a plan can only have been set by a user
# who loaded future, so an unloaded namespace means the sequential default.
taskWorkers <- function() {
  if (!isNamespaceLoaded("future") ||
      !requireNamespace("future.apply", quietly = TRUE)) return(1L)
  n <- suppressWarnings(future::nbrOfWorkers())
  if (!is.finite(n)) return(.Machine$integer.max)
  max(1L, as.integer(n))
}
