// The application's message loop: shows the main form and serves the main thread's messages and
// the user's input through the installed window backend until the application is told to end.
//
// Main thread only, except TerminateApplication, which any thread may call.
#pragma once

namespace kal::fw {

class TForm;

// Makes MainForm the program's main form (SetMainForm), shows it and runs the backend's loop
// with it until TerminateApplication is called or the main form is no longer shown (closing the
// main form ends the program). The form is not made modal: other forms keep their input.
// A termination requested before the call (for instance while the main form was being created)
// makes it return as soon as the form has been shown. Returns with the request consumed, so a
// later run starts afresh.
void RunApplication(TForm* MainForm);

// Asks the running (or next) application loop to end after the message being handled.
void TerminateApplication();

// True once TerminateApplication was called and the loop has not yet consumed the request.
bool ApplicationTerminated();

}  // namespace kal::fw
