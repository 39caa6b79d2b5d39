// The page's command sender: every command of the instrument goes through sendCommand so that a failure is
// reported the same way everywhere (the command error shown inline by panels, and an "error" notification).

import { createContext, useContext } from "react";
import * as native from "./native";
import type { Command } from "./native";

export type { Command } from "./native";

export type NotificationType = "info" | "loading" | "success" | "warning" | "error";

export interface Notification {
  status: string;
  statusType: NotificationType;
  revision: number;
}

export const defaultCommandError = "The action failed. Please try again.";

export interface CommandSink {
  setCommandError(message: string): void;
  notify(status: string, statusType: NotificationType): void;
}

// Clears the command error, sends the command, and on failure stores the message as the command error and shows
// it as an error notification. Resolves true on success, false on failure; never rejects.
export async function sendCommand(
  command: Command,
  sink: CommandSink,
  send: (command: Command) => Promise<void> = native.command,
): Promise<boolean> {
  sink.setCommandError("");
  try {
    await send(command);
    return true;
  } catch (error) {
    const message = error instanceof Error && error.message !== "" ? error.message : defaultCommandError;
    sink.setCommandError(message);
    sink.notify(message, "error");
    return false;
  }
}

// What the shell offers to everything it mounts (panels, views).
export interface Shell {
  // Sends one command through the rule above.
  send(command: Command): Promise<boolean>;
  // Message of the last failed command; empty when the last command succeeded.
  commandError: string;
  // Shows a notification in the header (errors assertively, others politely; all but "loading" for 6 s).
  notify(status: string, statusType: NotificationType): void;
  // The running product tour's step 0..4, or null.
  tourStep: number | null;
}

export const ShellContext = createContext<Shell>({
  send: (command) => sendCommand(command, { setCommandError: () => {}, notify: () => {} }),
  commandError: "",
  notify: () => {},
  tourStep: null,
});

export function useShell(): Shell {
  return useContext(ShellContext);
}
