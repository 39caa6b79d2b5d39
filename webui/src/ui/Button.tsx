// The page's one button. Labelled buttons come in the default, primary, action (the pad editor's saving colour)
// and danger looks; square buttons hold an icon (bare, or framed inside the pad editor and the sample browser) or
// are the header's tools ("engaged" while their panel shows). The plain class names stay on the element for the
// tests that look buttons up by them.

import { forwardRef, type ButtonHTMLAttributes } from "react";
import { classes } from "./classes";
import styles from "./Button.module.css";

export type ButtonVariant = "default" | "primary" | "action" | "danger" | "icon" | "tool";

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  small?: boolean;
  // Icon buttons only: a raised, bordered square.
  framed?: boolean;
}

const cx = classes(styles);
const looks: Record<ButtonVariant, string> = {
  default: "button",
  primary: "button primary",
  action: "button action",
  danger: "button danger",
  icon: "icon-button",
  tool: "tool-button",
};

export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { variant = "default", small = false, framed = false, className, type = "button", ...rest },
  ref,
) {
  return (
    <button
      ref={ref}
      type={type}
      className={cx(looks[variant], small && "small", framed && "framed", className)}
      {...rest}
    />
  );
});
