// The page's one drop-down list, drawn in its own style on Radix's select. The trigger is a button named by
// the field and its value ("Duration: 3 seconds"), opening a list box; the field's name is generated content
// (read out, not shown), so no text of the page's own repeats it. A native select hidden from sight and from
// assistive technology holds the same value beside it, so the field still reads and sets the way a form field
// does (a label's own control, a value and a change event) for page scripts and the editor's tests.

import * as Radix from "@radix-ui/react-select";
import { Check, ChevronDown } from "lucide-react";
import { useRef, useState } from "react";
import { classes } from "./classes";
import common from "./common.module.css";
import styles from "./Select.module.css";

const cx = classes(common, styles);

export interface Choice<T extends string | number> {
  value: T;
  label: string;
}

// An entry that does something when chosen instead of becoming the value (listed first, apart).
export interface SelectAction {
  label: string;
  run(): void;
  disabled?: boolean;
}

export interface SelectProps<T extends string | number> {
  // What the field is, for the trigger's accessible name ("Pad 1 note"); the visible caption is the caller's.
  name: string;
  // The chosen value; null shows the placeholder.
  value: T | null;
  choices: readonly Choice<T>[];
  onChange(value: T): void;
  placeholder?: string;
  disabled?: boolean;
  // "full" fills its field in the panels; "compact" is the mixer's and the MIDI dialog's small list.
  size?: "full" | "compact";
  className?: string;
  actions?: readonly SelectAction[];
}

const actionPrefix = "\u0001action:";

export function Select<T extends string | number>(props: SelectProps<T>) {
  const { choices, actions = [] } = props;
  const trigger = useRef<HTMLButtonElement>(null);
  const [open, setOpen] = useState(false);
  const key = props.value === null ? "" : String(props.value);
  const chosen = choices.find((choice) => String(choice.value) === key);
  const choose = (text: string) => {
    if (text.startsWith(actionPrefix)) {
      actions[Number(text.slice(actionPrefix.length))]?.run();
      return;
    }
    const choice = choices.find((entry) => String(entry.value) === text);
    if (choice !== undefined && text !== key) props.onChange(choice.value);
  };
  const shown = chosen?.label ?? props.placeholder ?? "";
  return (
    <>
      <select
        className={cx("visually-hidden select-native")}
        aria-hidden="true"
        tabIndex={-1}
        aria-label={props.name}
        value={key}
        disabled={props.disabled}
        onChange={(event) => choose(event.target.value)}
        // A click on the field's caption lands here; the list's own button takes the focus.
        onFocus={() => trigger.current?.focus()}
      >
        {chosen === undefined && <option value="">{props.placeholder ?? ""}</option>}
        {choices.map((choice) => (
          <option key={String(choice.value)} value={String(choice.value)}>
            {choice.label}
          </option>
        ))}
      </select>
      {/* An action is never the value: the list stays on the chosen value after one ran. */}
      <Radix.Root value={key} onValueChange={choose} open={open} onOpenChange={setOpen} disabled={props.disabled}>
        <Radix.Trigger
          ref={trigger}
          className={cx(`select-trigger hidden-before ${props.size ?? "full"}`, props.className)}
          role="button"
          aria-haspopup="listbox"
          aria-autocomplete={undefined}
          data-name={props.name}
        >
          <Radix.Value placeholder={props.placeholder}>
            <span className={cx("select-value")}>{shown}</span>
          </Radix.Value>
          <Radix.Icon asChild>
            <ChevronDown className={cx("select-chevron")} size={14} aria-hidden="true" />
          </Radix.Icon>
        </Radix.Trigger>
        <Radix.Portal>
          <Radix.Content className={cx("select-list")} position="popper" sideOffset={4} collisionPadding={8}>
            {/* Built only while open: a closed list would still build every item (the mixer has eight of 128). */}
            <Radix.Viewport className={cx("select-viewport")}>
              {open && actions.length > 0 && (
                <>
                  {actions.map((action, index) => (
                    <Radix.Item
                      key={action.label}
                      value={`${actionPrefix}${index}`}
                      disabled={action.disabled}
                      className={cx("select-item action")}
                    >
                      <Radix.ItemText>{action.label}</Radix.ItemText>
                    </Radix.Item>
                  ))}
                  <Radix.Separator className={cx("select-separator")} />
                </>
              )}
              {(open ? choices : []).map((choice) => (
                <Radix.Item key={String(choice.value)} value={String(choice.value)} className={cx("select-item")}>
                  <Radix.ItemIndicator className={cx("select-check")}>
                    <Check size={12} aria-hidden="true" />
                  </Radix.ItemIndicator>
                  <Radix.ItemText>{choice.label}</Radix.ItemText>
                </Radix.Item>
              ))}
            </Radix.Viewport>
          </Radix.Content>
        </Radix.Portal>
      </Radix.Root>
    </>
  );
}
